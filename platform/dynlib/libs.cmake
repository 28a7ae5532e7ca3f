target_link_libraries(${name} PUBLIC ${CMAKE_DL_LIBS})

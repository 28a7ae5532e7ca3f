# The scan helper loads one plug-in library in a process of its own for the program's scans; it
# sits beside the program's executable.
if(NOT KV_FUZZ AND NOT KV_TSAN)
  add_executable(korvantis-plugin-scan ${CMAKE_SOURCE_DIR}/hosting/scan_helper/main.cpp)
  target_link_libraries(korvantis-plugin-scan PRIVATE ${name})
  set_target_properties(korvantis-plugin-scan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  install(TARGETS korvantis-plugin-scan RUNTIME DESTINATION bin)
endif()

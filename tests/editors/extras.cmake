if(TARGET kv_editors_tests)
  target_link_libraries(kv_editors_tests PRIVATE kv_module_rig)
endif()

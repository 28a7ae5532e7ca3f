# The CPU history's picture is checked against an engine stepped by the headless harness.
if(TARGET kv_panels_tests AND TARGET kv_engine_harness)
  target_link_libraries(kv_panels_tests PRIVATE kv_engine_harness)
endif()

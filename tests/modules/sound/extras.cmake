# The sound-module suites drive their modules offline through the engine harness.
if(TARGET kv_modules_sound_tests AND TARGET kv_engine_harness)
  target_link_libraries(kv_modules_sound_tests PRIVATE kv_engine_harness)
endif()

# The sound module tests run Python references and real programs kept in the source tree.
if(TARGET kv_modules_sound_tests)
  target_compile_definitions(kv_modules_sound_tests PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# The sound-module suites drive their modules offline through the engine harness.
if(TARGET kv_modules_sound_tests AND TARGET kv_engine_harness)
  target_link_libraries(kv_modules_sound_tests PRIVATE kv_engine_harness)
endif()

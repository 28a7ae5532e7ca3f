# The sound module tests run Python references and real programs kept in the source tree.
if(TARGET kv_modules_sound_tests)
  target_compile_definitions(kv_modules_sound_tests PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

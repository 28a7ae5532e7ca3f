# The MIDI module tests judge their files with Python's mido and midicsv, kept beside them.
if(TARGET kv_modules_control_tests)
  target_compile_definitions(kv_modules_control_tests PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The OS command tests start real programs through the program's launcher.
if(TARGET kv_modules_control_tests)
  target_link_libraries(kv_modules_control_tests PRIVATE kv_editors)
endif()

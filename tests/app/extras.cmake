# The program's command line: the korvantis executable run as a user would run it.
if(TARGET korvantis)
  add_executable(kv_app_tests ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp ${CMAKE_CURRENT_LIST_DIR}/files_devices_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/run_messages_test.cpp)
  target_link_libraries(kv_app_tests PRIVATE kv_editors GTest::gtest GTest::gtest_main kv_test_support)
  target_compile_definitions(kv_app_tests PRIVATE KORVANTIS_PATH="$<TARGET_FILE:korvantis>"
                                                  KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The test tools read files as the program does: each is given the same bad files.
  target_compile_definitions(kv_app_tests PRIVATE KV_RENDER_PATH="$<TARGET_FILE:kv_render>"
                                                  KVDOC_TOOL_PATH="$<TARGET_FILE:kvdoc_tool>")
  add_dependencies(kv_app_tests kv_render kvdoc_tool)
  add_dependencies(kv_app_tests korvantis kv_vst_fixture_crash kv_wrapper_fixture_crash
                                kv_wrapper_fixture_crash_process kv_vst_fixture_hang kv_wrapper_fixture_hang_process
                                kv_vst_fixture_late_inputs kv_vst_fixture_late_outputs kv_vst_fixture
                                kv_vst_fixture_open_inputs kv_wrapper_fixture_new)
  target_compile_definitions(kv_app_tests PRIVATE KV_VST_FIXTURE_CRASH_PATH="$<TARGET_FILE:kv_vst_fixture_crash>"
                                                  KV_WRAPPER_FIXTURE_CRASH_PATH="$<TARGET_FILE:kv_wrapper_fixture_crash>"
                                                  KV_WRAPPER_FIXTURE_CRASH_PROCESS_PATH="$<TARGET_FILE:kv_wrapper_fixture_crash_process>"
                                                  KV_VST_FIXTURE_HANG_PATH="$<TARGET_FILE:kv_vst_fixture_hang>"
                                                  KV_VST_FIXTURE_LATE_INPUTS_PATH="$<TARGET_FILE:kv_vst_fixture_late_inputs>"
                                                  KV_VST_FIXTURE_PATH="$<TARGET_FILE:kv_vst_fixture>"
                                                  KV_VST_FIXTURE_OPEN_INPUTS_PATH="$<TARGET_FILE:kv_vst_fixture_open_inputs>"
                                                  KV_WRAPPER_FIXTURE_NEW_PATH="$<TARGET_FILE:kv_wrapper_fixture_new>"
                                                  KV_VST_FIXTURE_LATE_OUTPUTS_PATH="$<TARGET_FILE:kv_vst_fixture_late_outputs>"
                                                  KV_WRAPPER_FIXTURE_HANG_PROCESS_PATH="$<TARGET_FILE:kv_wrapper_fixture_hang_process>")
  # The render tool beside it, where both programs must say the same.
  add_dependencies(kv_app_tests kv_render)
  target_compile_definitions(kv_app_tests PRIVATE KV_RENDER_PATH="$<TARGET_FILE:kv_render>")
  # The headless player heard at a JACK server of the test's own.
  target_link_libraries(kv_app_tests PRIVATE PkgConfig::KV_AUDIO_LIBS)
  kv_add_gtests(kv_app_tests SHARDS 4 JACK)
endif()

# The self test itself, in a home, settings and temporary folder of its own.
if(TARGET korvantis)
  set(_kv_self_test_dir ${CMAKE_BINARY_DIR}/self_test)
  file(MAKE_DIRECTORY ${_kv_self_test_dir}/tmp)
  add_test(NAME korvantis_self_test COMMAND korvantis --self-test)
  set_tests_properties(korvantis_self_test PROPERTIES
    ENVIRONMENT "KORVANTIS_HOME=${_kv_self_test_dir}/home;KORVANTIS_CONFIG_DIR=${_kv_self_test_dir}/config;TMPDIR=${_kv_self_test_dir}/tmp"
    PASS_REGULAR_EXPRESSION "self test passed")
endif()

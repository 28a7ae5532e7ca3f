# The program's command line: the korvantis executable run as a user would run it.
if(TARGET korvantis)
  add_executable(kv_app_tests ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp)
  target_link_libraries(kv_app_tests PRIVATE kv_hosting GTest::gtest GTest::gtest_main kv_test_support)
  target_compile_definitions(kv_app_tests PRIVATE KORVANTIS_PATH="$<TARGET_FILE:korvantis>"
                                                  KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(kv_app_tests korvantis)
  gtest_discover_tests(kv_app_tests DISCOVERY_TIMEOUT 60)
endif()

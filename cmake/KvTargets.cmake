# One library target per source folder. Sources are picked up by glob so that adding a
# file never needs an edit here; a folder without sources yet is an interface library.
function(kv_library name folder)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/libs.cmake)
      include(${CMAKE_SOURCE_DIR}/${folder}/libs.cmake)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# One GoogleTest program per test folder: tests/<folder>/*_test.cpp, linked to the given libraries.
function(kv_test_folder name folder)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  kv_test_unity(${name})
  target_compile_options(${name} PRIVATE ${KV_TEST_CODE_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main kv_test_support)
  # One variable per property: a list here would be split into separate property names. The window
  # tests draw offscreen unless a test asks for a real display itself.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KV_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data"
               ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
endfunction()

# Test programs compile their sources eight to a unit: each test file alone spends two thirds of
# its time on the same test-framework and library code, and on a two-core machine the test
# builds are most of the test command. A test file's own helpers therefore keep names that are
# unique within its folder.
function(kv_test_unity name)
  if(KV_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

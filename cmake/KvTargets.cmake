# One library target per source folder, or per list of folders (a library whose roles keep
# folders of their own). Sources are picked up by glob so that adding a file never needs an edit
# here; a folder without sources yet is an interface library.
function(kv_library name folders)
  set(_src)
  foreach(folder IN LISTS folders)
    file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    list(APPEND _src ${_found})
  endforeach()
  if(_src)
    add_library(${name} STATIC ${_src})
    kv_unity(${name})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
    foreach(folder IN LISTS folders)
      if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/libs.cmake)
        include(${CMAKE_SOURCE_DIR}/${folder}/libs.cmake)
      endif()
    endforeach()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# One GoogleTest program per test folder: tests/<folder>/*_test.cpp, linked to the given libraries.
# SHARDS and JACK as for kv_add_gtests.
function(kv_test_folder name folder)
  cmake_parse_arguments(ARG "JACK;APART" "SHARDS" "" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  kv_unity(${name})
  target_compile_options(${name} PRIVATE ${KV_TEST_CODE_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main
                                        kv_test_support)
  set(_flags)
  if(ARG_JACK)
    list(APPEND _flags JACK)
  endif()
  if(ARG_APART)
    list(APPEND _flags APART)
  endif()
  kv_add_gtests(${name} SHARDS ${ARG_SHARDS} ${_flags})
endfunction()

# A test program runs as a few ctest entries, each one of gtest's shards of its tests, instead of
# one process per test: a sanitised process takes half a second to start, and twelve hundred of
# them were a quarter of the test command on two cores. Every test still runs, in the program's
# own order. Tests that start JACK servers run apart in one entry named <program>.Jack (JACK), so
# that the test command can run them one at a time after the rest. The window programs keep one
# process per test (APART): the mouse and keyboard state of the windows is the process's, as in
# the program, and a test's last press would be the next test's first. The window tests draw
# offscreen unless a test asks for a real display itself.
function(kv_add_gtests name)
  cmake_parse_arguments(ARG "JACK;APART" "SHARDS" "" ${ARGN})
  if(ARG_APART)
    # One variable per property: a list here would be split into separate property names.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KV_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data"
                 ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
    return()
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  set(_filter)
  if(ARG_JACK)
    set(_filter --gtest_filter=-*Jack*)
    add_test(NAME ${name}.Jack COMMAND ${name} --gtest_filter=*Jack*)
    set_tests_properties(${name}.Jack PROPERTIES ENVIRONMENT "KV_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data"
                                                 ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
  endif()
  math(EXPR _last "${ARG_SHARDS} - 1")
  foreach(_i RANGE ${_last})
    add_test(NAME ${name}.${_i} COMMAND ${name} ${_filter})
    set_tests_properties(${name}.${_i} PROPERTIES
      ENVIRONMENT "KV_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${_i}"
      ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
  endforeach()
endfunction()

# Libraries and test programs compile their sources eight to a unit: a source file alone spends
# most of its time on the same library and test-framework headers and their code, and on a
# two-core machine the builds are most of the test command. A module's plug numbers live in its
# class, and a file's own helpers in its class or its test's namespace, so that any eight files
# of a folder can share a unit.
function(kv_unity name)
  if(KV_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

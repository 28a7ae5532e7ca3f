# The module rig: any catalogue module run offline in a real engine container. Every module test
# suite links it; it brings the whole built-in catalogue along.
add_library(kv_module_rig STATIC ${CMAKE_CURRENT_LIST_DIR}/module_rig.cpp)
target_link_libraries(kv_module_rig PUBLIC kv_engine_harness kv_hosting GTest::gtest)
target_include_directories(kv_module_rig PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
foreach(_suite kv_modules_sound_tests kv_modules_control_tests)
  if(TARGET ${_suite})
    target_link_libraries(${_suite} PRIVATE kv_module_rig)
  endif()
endforeach()

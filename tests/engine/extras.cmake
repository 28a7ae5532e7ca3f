# The headless engine harness: a hand-built graph stepped offline through the real scheduler.
# Later module suites link it too.
add_library(kv_engine_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/../tools/engine_harness.cpp)
target_link_libraries(kv_engine_harness PUBLIC kv_engine kv_platform_framework kv_fake_devices)
target_include_directories(kv_engine_harness PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
foreach(_t kv_engine_tests kv_engine_bridge_tests)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE kv_engine_harness)
  endif()
endforeach()
# Engine tests also run the control modules the engine container makes for itself (parameter
# setter and watcher), and the graph build from documents needs the whole built-in catalogue.
foreach(_t kv_engine_tests kv_engine_bridge_tests)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE kv_modules_control kv_editors)
  endif()
endforeach()
# A bridge test plays the examples and measures them with the shell tests' scripts.
if(TARGET kv_engine_bridge_tests)
  target_compile_definitions(kv_engine_bridge_tests PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

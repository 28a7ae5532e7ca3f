# Module plug-in libraries answered by the catalogue's folder scan (and loaded by the dynlib tests).
add_library(kv_scan_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/scan_plugin/plugin.cpp)
add_library(kv_scan_plugin_builtin_id MODULE ${CMAKE_CURRENT_LIST_DIR}/scan_plugin/plugin.cpp)
target_compile_definitions(kv_scan_plugin_builtin_id PRIVATE KV_SCAN_PLUGIN_BUILTIN_ID)
foreach(_plugin kv_scan_plugin kv_scan_plugin_builtin_id)
  target_include_directories(${_plugin} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()

if(TARGET kv_model_tests)
  add_dependencies(kv_model_tests kv_scan_plugin kv_scan_plugin_builtin_id)
  target_compile_definitions(kv_model_tests PRIVATE
    KV_SCAN_PLUGIN_PATH="$<TARGET_FILE:kv_scan_plugin>"
    KV_SCAN_PLUGIN_BUILTIN_ID_PATH="$<TARGET_FILE:kv_scan_plugin_builtin_id>")
endif()
if(TARGET kv_platform_dynlib_tests)
  add_dependencies(kv_platform_dynlib_tests kv_scan_plugin)
  target_compile_definitions(kv_platform_dynlib_tests PRIVATE KV_SCAN_PLUGIN_PATH="$<TARGET_FILE:kv_scan_plugin>")
endif()

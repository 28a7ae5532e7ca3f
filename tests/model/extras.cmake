# Module plug-in libraries answered by the catalogue's folder scan (and loaded by the dynlib tests):
# one C source, one library per variant (name:definitions, the definitions joined by commas).
set(_fixture_variants
  "kv_scan_plugin:"
  "kv_scan_plugin_builtin_id:KV_FIXTURE_BUILTIN_ID"
  "kv_fixture_ask_object:KV_FIXTURE_ASK_OBJECT"
  "kv_fixture_name_opcodes:KV_FIXTURE_NO_PROPERTIES,KV_FIXTURE_NAME_OPCODES,KV_FIXTURE_OLD"
  "kv_fixture_endless:KV_FIXTURE_ENDLESS"
  "kv_fixture_endless_pins:KV_FIXTURE_ENDLESS_PINS"
  "kv_fixture_garbage_name:KV_FIXTURE_GARBAGE_NAME"
  "kv_fixture_no_make:KV_FIXTURE_NO_MAKE"
  "kv_fixture_nothing:KV_FIXTURE_NO_PROPERTIES,KV_FIXTURE_NO_MAKE"
  "kv_fixture_wrong_tag:KV_FIXTURE_WRONG_TAG")
set(_fixture_targets)
set(_fixture_paths)
foreach(_variant ${_fixture_variants})
  string(REPLACE ":" ";" _parts "${_variant}")
  string(REPLACE "," ";" _parts "${_parts}")
  list(GET _parts 0 _name)
  list(REMOVE_AT _parts 0)
  set(_definitions ${_parts})
  add_library(${_name} MODULE ${CMAKE_CURRENT_LIST_DIR}/module_fixture/module_fixture.c)
  target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${_name} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_VISIBILITY_PRESET hidden)
  if(_definitions)
    target_compile_definitions(${_name} PRIVATE ${_definitions})
  endif()
  string(TOUPPER "${_name}" _upper)
  list(APPEND _fixture_targets ${_name})
  list(APPEND _fixture_paths "${_upper}_PATH=\"$<TARGET_FILE:${_name}>\"")
endforeach()

if(TARGET kv_model_tests)
  add_dependencies(kv_model_tests ${_fixture_targets})
  target_compile_definitions(kv_model_tests PRIVATE ${_fixture_paths})
endif()
if(TARGET kv_platform_dynlib_tests)
  add_dependencies(kv_platform_dynlib_tests kv_scan_plugin)
  target_compile_definitions(kv_platform_dynlib_tests PRIVATE KV_SCAN_PLUGIN_PATH="$<TARGET_FILE:kv_scan_plugin>")
endif()

if(TARGET kv_editors_tests)
  target_link_libraries(kv_editors_tests PRIVATE kv_module_rig)
endif()
# The sequencer render check plays a saved document through the render tool (tests/tools, whose
# extras come later: the dependency and the path are resolved when the build is generated).
if(TARGET kv_editors_tests)
  add_dependencies(kv_editors_tests kv_render)
  target_compile_definitions(kv_editors_tests PRIVATE KV_RENDER_PATH="$<TARGET_FILE:kv_render>"
                                                      KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

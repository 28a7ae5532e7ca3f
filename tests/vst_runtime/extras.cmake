# The exported plug-in's runtime is loaded as a host loads it, and judged against kv_render.
if(TARGET kv_vst_runtime_tests)
  add_dependencies(kv_vst_runtime_tests kv_vst kv_render)
  target_compile_definitions(kv_vst_runtime_tests PRIVATE KV_VST_TEMPLATE_PATH="$<TARGET_FILE:kv_vst>"
                                                          KV_RENDER_PATH="$<TARGET_FILE:kv_render>")
endif()
# The export copies the template, and the shell's tests load what it wrote.
if(TARGET kv_shell_tests)
  add_dependencies(kv_shell_tests kv_vst)
  target_compile_definitions(kv_shell_tests PRIVATE KV_VST_TEMPLATE_PATH="$<TARGET_FILE:kv_vst>")
endif()

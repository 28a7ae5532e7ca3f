# The scan helper loads one plug-in library in a process of its own for the program's scans; it
# sits beside the program's executable. A helper starts once for every library a first scan
# judges, so it links only what loading a library needs: the hosted-plug-in wrapper's one source
# and the module catalogue, none of the engine, its audio and MIDI libraries or the toolkit.
if(NOT KV_FUZZ AND NOT KV_TSAN)
  add_executable(korvantis-plugin-scan ${CMAKE_SOURCE_DIR}/hosting/scan_helper/main.cpp
                                       ${CMAKE_SOURCE_DIR}/hosting/vst_wrapper.cpp)
  target_link_libraries(korvantis-plugin-scan PRIVATE kv_model kv_platform_vst kv_platform_dynlib)
  target_link_options(korvantis-plugin-scan PRIVATE -Wl,--as-needed)
  set_target_properties(korvantis-plugin-scan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  install(TARGETS korvantis-plugin-scan RUNTIME DESTINATION bin)
endif()

# The template of an exported plug-in: a VST 2 library built from the headless libraries, named
# "kv_vst.dat" so that no plug-in scan takes it for a plug-in. The export copies it unchanged as
# "<name>.so" and writes the patch beside it. Only the entry point is exported: everything else
# stays the library's own, so the copy never binds to a host's (or another export's) symbols. The
# catalogue and the other program-wide tables live as long as the process: the library is never
# unmapped once loaded.
add_library(kv_vst MODULE ${CMAKE_CURRENT_LIST_DIR}/vst_entry.cpp)
target_link_libraries(kv_vst PRIVATE kv_vst_runtime)
target_link_options(kv_vst PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map -Wl,-Bsymbolic -Wl,-z,nodelete)
set_target_properties(kv_vst PROPERTIES PREFIX "" SUFFIX ".dat"
                      LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/share/korvantis)
install(TARGETS kv_vst LIBRARY DESTINATION share/korvantis)

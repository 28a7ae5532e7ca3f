# kvdoc_tool: creates, dumps and round-trips documents from the command line (a test tool, never
# installed). It writes the fuzz seeds of tests/fuzz/corpus/document/.
add_executable(kvdoc_tool ${CMAKE_SOURCE_DIR}/tests/tools/kvdoc_tool.cpp)
target_link_libraries(kvdoc_tool PRIVATE kv_editors)
target_include_directories(kvdoc_tool PRIVATE ${CMAKE_SOURCE_DIR})

# Fifty random patches of the catalogue's current types: each saves, and each opened and saved
# again is the same bytes from its first save on.
add_test(NAME kvdoc_tool.RandomPatchesSaveAndRoundTrip
         COMMAND bash -c "mkdir -p \"$2\" && for s in $(seq 1 50); do \"$1\" random $s \"$2/r$s.kv1\" >/dev/null && \"$1\" roundtrip \"$2/r$s.kv1\" \"$2/t$s.kv1\" >/dev/null || { echo \"seed $s failed\"; exit 1; }; done"
                 kvdoc_random $<TARGET_FILE:kvdoc_tool> ${CMAKE_CURRENT_BINARY_DIR}/kvdoc_random)
set_tests_properties(kvdoc_tool.RandomPatchesSaveAndRoundTrip PROPERTIES TIMEOUT 600)

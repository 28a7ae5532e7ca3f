# kvdoc_tool: creates, dumps and round-trips documents from the command line (a test tool, never
# installed). It writes the fuzz seeds of tests/fuzz/corpus/document/.
add_executable(kvdoc_tool ${CMAKE_SOURCE_DIR}/tests/tools/kvdoc_tool.cpp)
target_link_libraries(kvdoc_tool PRIVATE kv_editors)
target_include_directories(kvdoc_tool PRIVATE ${CMAKE_SOURCE_DIR})

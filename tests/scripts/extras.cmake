# The include-layering check of the test command, proved against a fixture tree and the project.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME LayerCheck COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_layers_test.py)

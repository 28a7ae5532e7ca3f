# The tool bar's icons are a text resource of our own, compiled into the program.
set(_kv_icons_file ${CMAKE_SOURCE_DIR}/resources/toolbar_icons.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kv_icons_file})
file(READ ${_kv_icons_file} _kv_icons)
file(WRITE ${CMAKE_BINARY_DIR}/generated/shell/toolbar_icons.inc "R\"KVICONS(${_kv_icons})KVICONS\"\n")
target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/generated)

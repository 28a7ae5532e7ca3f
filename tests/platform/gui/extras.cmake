# The image tests build their PNG fixtures with zlib directly, independently of the libpng reader
# they check.
if(TARGET kv_platform_gui_tests)
  find_package(ZLIB REQUIRED)
  target_link_libraries(kv_platform_gui_tests PRIVATE ZLIB::ZLIB)
endif()

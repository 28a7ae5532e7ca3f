# libpng for the PNG reader and writer; the BMP reader is our own.
find_package(PNG REQUIRED)
target_link_libraries(${name} PRIVATE PNG::PNG)

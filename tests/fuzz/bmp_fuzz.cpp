// fuzz-link: kv_platform_gui_image
// Feeds arbitrary bytes to the BMP reader. Whatever the bytes, nothing may crash, read outside
// them or allocate beyond the image limits; an accepted image is opaque and holds exactly its
// pixels.

#include "platform/gui/image/bmp.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv::platform;
    Image image;
    try {
        image = read_bmp({data, size});
    } catch (const ImageError&) {
        return 0;
    }
    check(image.width > 0 && image.height > 0 && image.format == PixelFormat::argb32);
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    check(pixels <= max_image_pixels && image.argb.size() == pixels);
    // Every pixel came from bytes of the file, one bit per pixel at the least.
    check(pixels <= size * 8);
    for (uint32_t p : image.argb) check(p >> 24 == 0);
    return 0;
}

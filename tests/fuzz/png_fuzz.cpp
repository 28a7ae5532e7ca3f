// fuzz-link: kv_platform_gui_image
// Feeds arbitrary bytes to the PNG reader. Whatever the bytes, nothing may crash, read outside
// them or allocate beyond the image limits; an accepted image holds exactly its pixels and
// survives a write and a read unchanged.

#include "platform/gui/image/png.h"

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
        image = read_png({data, size});
    } catch (const ImageError&) {
        return 0;
    }
    check(image.width > 0 && image.height > 0);
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    check(pixels <= max_image_pixels);
    if (image.format == PixelFormat::grey8) {
        check(image.grey.size() == pixels && image.argb.empty());
    } else {
        check(image.argb.size() == pixels && image.grey.empty());
    }
    if (pixels <= 4096) {
        const Image back = read_png(write_png(image));
        check(back.format == image.format && back.width == image.width && back.height == image.height);
        check(back.argb == image.argb && back.grey == image.grey);
    }
    return 0;
}

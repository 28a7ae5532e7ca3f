#pragma once
// Decoded pictures as the skins keep them, and the limits every image reader enforces.
//
// Pixels of a colour image are 0xTTRRGGBB words, TT being transparency rather than opacity:
// 0 is opaque, 255 fully transparent (TT = 255 - alpha). A grey image holds one byte per pixel.
// Rows are top-down and tightly packed (width pixels per row).

#include "platform/gui/image/surface.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::platform {

// Every image reader and writer reports damaged, unsupported or unreadable files with this.
class ImageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class PixelFormat { grey8, argb32 };

struct Image {
    PixelFormat format = PixelFormat::argb32;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb; // width x height words when format is argb32
    std::vector<uint8_t> grey;  // width x height bytes when format is grey8

    bool empty() const noexcept { return width <= 0 || height <= 0; }
    uint32_t argb_at(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
    uint8_t grey_at(int x, int y) const { return grey[static_cast<size_t>(y) * width + x]; }
};

// Images larger than this are refused before anything is allocated for them: no skin picture
// comes near it, and a damaged header must not make a reader reserve gigabytes.
inline constexpr int max_image_side = 16384;
inline constexpr size_t max_image_pixels = size_t{1} << 25;

// An opaque colour image of the surface's pixels (TT = 0).
Image image_from_surface(const Surface& surface);

// The whole file; ImageError when it cannot be read or is larger than any image we accept.
std::vector<uint8_t> read_image_file(const std::string& path);

} // namespace kv::platform

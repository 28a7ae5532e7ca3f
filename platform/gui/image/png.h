#pragma once
// PNG reading and writing through libpng.
//
// Reading gives a grey image for a grey file without transparency and a colour image for
// everything else (palettes and grey expanded, 16-bit channels cut to 8, alpha turned into the
// transparency byte). Writing a grey image gives an 8-bit grey file and a colour image an 8-bit
// RGBA file, so reading back what was written gives the same pixels.

#include "platform/gui/image/image.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::platform {

// Throws ImageError for anything that is not a whole, sound PNG within the size limits.
Image read_png(std::span<const uint8_t> bytes);
Image read_png_file(const std::string& path);

std::vector<uint8_t> write_png(const Image& image);
// Written safely (temporary file, then renamed); FileException when that fails.
void write_png_file(const std::string& path, const Image& image);

// The surface as an opaque 8-bit RGB PNG file (screenshots).
void save_surface_png(const Surface& surface, const std::string& path);

} // namespace kv::platform

#pragma once
// Our own reader of Windows bitmap files: 1, 4 and 8 bits with a palette, 16 and 32 bits with
// or without bit fields, 24 bits; bottom-up and top-down rows; the core, info and later headers.
// Compressed (run-length) bitmaps are refused. Every size, offset, count and palette index is
// checked against the bytes that are there before it is used.
//
// The result is an opaque colour image (TT = 0): bitmaps in skins take their transparency from a
// mask file or a key colour, never from the file's own fourth byte.

#include "platform/gui/image/image.h"

#include <cstdint>
#include <span>
#include <string>

namespace kv::platform {

// Throws ImageError for a damaged, truncated or unsupported file.
Image read_bmp(std::span<const uint8_t> bytes);
Image read_bmp_file(const std::string& path);

} // namespace kv::platform

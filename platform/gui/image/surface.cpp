/*
 * Construction and resizing share one path, which refills every pixel even at an unchanged size.
 */
#include "platform/gui/image/surface.h"

#include <algorithm>
#include <stdexcept>

namespace kv::platform {

Surface::Surface(int width, int height, uint32_t fill) {
    resize(width, height, fill);
}

void Surface::fill(uint32_t pixel) noexcept {
    std::fill(pixels_.begin(), pixels_.end(), pixel);
}

void Surface::resize(int width, int height, uint32_t fill) {
    // Clamped before the cast, which would turn -1 into a huge count.
    width = std::max(width, 0);
    height = std::max(height, 0);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (count > pixels_.max_size()) throw std::length_error("surface too large");
    pixels_.assign(count, fill);
    // Set last: a throw above leaves the old size.
    width_ = width;
    height_ = height;
}

} // namespace kv::platform

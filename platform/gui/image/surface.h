#pragma once
// A drawing surface of raw 32-bit pixels that code may address directly: each pixel is one word
// 0x00RRGGBB (blue in the lowest byte, the top byte 0), rows top-down, `stride` words from one
// row to the next. The device context draws into it, the skin blitters blend into its memory and
// windows show it.
//
// Thread rules: a surface is used by one thread at a time; nothing in it locks.

#include "platform/framework/geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::platform {

class Surface {
  public:
    Surface() = default;
    // A width x height surface filled with fill (0x00RRGGBB). Negative sizes count as 0; sizes
    // whose pixel count would not fit in memory throw std::length_error.
    Surface(int width, int height, uint32_t fill = 0);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    // Words from the start of one row to the start of the next.
    int stride() const noexcept { return width_; }
    Rect bounds() const noexcept { return {0, 0, width_, height_}; }

    uint32_t* pixels() noexcept { return pixels_.data(); }
    const uint32_t* pixels() const noexcept { return pixels_.data(); }
    uint32_t* row(int y) noexcept { return pixels_.data() + static_cast<size_t>(y) * stride(); }
    const uint32_t* row(int y) const noexcept { return pixels_.data() + static_cast<size_t>(y) * stride(); }
    // Unchecked: (x, y) must lie inside.
    uint32_t at(int x, int y) const noexcept { return row(y)[x]; }
    uint32_t& at(int x, int y) noexcept { return row(y)[x]; }

    void fill(uint32_t pixel) noexcept;
    // Changes the size; the contents are filled with fill.
    void resize(int width, int height, uint32_t fill = 0);

    friend bool operator==(const Surface& a, const Surface& b) noexcept {
        return a.width_ == b.width_ && a.height_ == b.height_ && a.pixels_ == b.pixels_;
    }

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

} // namespace kv::platform

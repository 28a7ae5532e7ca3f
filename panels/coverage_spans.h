#pragma once
// coverage_spans: a shape drawn once (anti-aliased text or a stroked line) kept as its cover, 0 to
// 255 per pixel, only over the covered columns of each row, and blended in any colour and alpha
// over what a device context already holds. Views paint tile by tile and repaint often: a label
// or a wire shapes its text or strokes its path once and blends the kept cover afterwards.
//
// Plain data; GUI thread only.

#include "platform/framework/geometry.h"
#include "platform/gui/system.h"

#include <cstdint>
#include <vector>

namespace kv::platform {
class DeviceContext;
class Surface;
} // namespace kv::platform

namespace kv {

class coverage_spans {
  public:
    // The cover of ink drawn in black on a white surface: what each pixel lost of its white.
    void TakeFrom(const platform::Surface& drawn);
    // The same built in pieces, for a shape too large to draw whole: Reset to an empty cover of
    // the shape's size, then TakeRows of each band of rows, top to bottom, drawn on its own with
    // its top-left at (left, top) of the shape. The pieces hold every covered column of their rows.
    void Reset(int width, int height);
    void TakeRows(const platform::Surface& drawn, int left, int top);
    // The colour at the alpha times each pixel's cover over the context's pixels, with the
    // shape's top-left at the logical point, within the context's visible area.
    void Blend(platform::DeviceContext& dc, platform::Point at, platform::ColorRef colour,
               uint8_t alpha = 255) const;

    int GetWidth() const noexcept { return width_; }
    int GetHeight() const noexcept { return static_cast<int>(first_.size()); }

  private:
    int width_ = 0;
    std::vector<int> first_, last_; // per row: first and one past the last covered column
    std::vector<size_t> start_;     // per row: where its covered columns begin in cover_
    std::vector<uint8_t> cover_;
};

} // namespace kv

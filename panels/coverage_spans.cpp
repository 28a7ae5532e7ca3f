/*
 * Keeps a drawn shape as coverage bytes and paints it later in any colour. TakeRows finds each
 * row's inked span and appends its bytes to one shared array, with start_ marking where the row
 * begins; Blend walks the same spans, clipped to the target. Reset has to come before TakeRows, as
 * it sizes the row tables.
 */
#include "panels/coverage_spans.h"

#include "platform/gui/device_context.h"
#include "platform/gui/image/surface.h"

#include <algorithm>

namespace kv {

namespace {

// The colour channel c over the ground channel d at the alpha a (0 to 255), rounded: (c a + d
// (255 - a)) / 255 without a division.
inline uint32_t blend_channel(uint32_t c, uint32_t d, uint32_t a) noexcept {
    // With a = 255 and c = 200, v is 51128 and the result is 200, so full alpha returns the colour
    // exactly.
    const uint32_t v = c * a + d * (255 - a) + 128;
    return (v + (v >> 8)) >> 8;
}

} // namespace

void coverage_spans::TakeFrom(const platform::Surface& drawn) {
    Reset(drawn.width(), drawn.height());
    TakeRows(drawn, 0, 0);
}

void coverage_spans::Reset(int width, int height) {
    width_ = std::max(0, width);
    const auto rows = static_cast<size_t>(std::max(0, height));
    // Equal first and last columns mean an empty row, so rows never taken are skipped by Blend.
    first_.assign(rows, 0);
    last_.assign(rows, 0);
    start_.assign(rows, 0);
    cover_.clear();
}

void coverage_spans::TakeRows(const platform::Surface& drawn, int left, int top) {
    // Clips the band to the shape. left and top must not be negative, as top becomes an unsigned
    // index.
    const int rows = std::min(drawn.height(), GetHeight() - top);
    const int columns = std::min(drawn.width(), width_ - left);
    for (int y = 0; y < rows; ++y) {
        const uint32_t* row = drawn.row(y);
        const size_t at = static_cast<size_t>(top) + static_cast<size_t>(y);
        int first = columns;
        int last = 0;
        // Green alone serves as the measure of ink. Uncovered pixels between the first and last
        // are stored too, as zeros.
        for (int x = 0; x < columns; ++x)
            if ((row[x] & 0xFF00) != 0xFF00) {
                first = std::min(first, x);
                last = x + 1;
            }
        start_[at] = cover_.size();
        if (first >= last) continue;
        first_[at] = left + first;
        last_[at] = left + last;
        for (int x = first; x < last; ++x) cover_.push_back(static_cast<uint8_t>(255 - (row[x] >> 8 & 0xFF)));
    }
}

void coverage_spans::Blend(platform::DeviceContext& dc, platform::Point at, platform::ColorRef colour,
                           uint8_t alpha) const {
    const platform::Point origin = dc.GetViewportOrg();
    platform::Surface& target = dc.surface();
    const platform::Rect shape{at.x, at.y, at.x + width_, at.y + GetHeight()};
    // The clip box and shape meet in logical coordinates; the offset then turns them into device
    // pixels for the surface bounds.
    const platform::Rect area =
        dc.GetClipBox().intersect(shape).offset(origin.x, origin.y).intersect(target.bounds());
    // Device point (x, y) is shape point (x - left, y - top).
    const int left = at.x + origin.x;
    const int top = at.y + origin.y;
    const uint32_t pixel = platform::to_pixel(colour);
    const uint32_t cr = pixel >> 16 & 0xFF, cg = pixel >> 8 & 0xFF, cb = pixel & 0xFF;
    for (int y = area.top; y < area.bottom; ++y) {
        const auto row = static_cast<size_t>(y - top);
        const int from = std::max(area.left, first_[row] + left);
        const int to = std::min(area.right, last_[row] + left);
        if (from >= to) continue;
        const uint8_t* cover = cover_.data() + start_[row];
        uint32_t* out = target.row(y);
        for (int x = from; x < to; ++x) {
            // Scales cover by alpha with the same rounding: 128 and 128 give 64.
            const uint32_t t = cover[x - left - first_[row]] * uint32_t{alpha} + 128;
            const uint32_t a = (t + (t >> 8)) >> 8;
            if (a == 0) continue;
            const uint32_t d = out[x];
            out[x] = blend_channel(cr, d >> 16 & 0xFF, a) << 16 | blend_channel(cg, d >> 8 & 0xFF, a) << 8 |
                     blend_channel(cb, d & 0xFF, a);
        }
    }
}

} // namespace kv

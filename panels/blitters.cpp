// Skin images blended straight into the painting tile's memory. Tiles are repainted often, so
// everything here is integer arithmetic with table look-ups, and the common cases (opaque and
// fully transparent pixels) take early outs.

#include "panels/gamma.h"
#include "panels/skin_bitmap.h"

#include <algorithm>

namespace kv {

namespace {

inline uint32_t channel(uint32_t p, int shift) noexcept {
    return (p >> shift) & 0xFFu;
}

// tt is the weight of the destination out of 256: 0 gives s, and 255 still keeps a trace of s.
// With s = 200, d = 100 and tt = 128 a channel becomes 200 + (-12800 >> 8) = 150. The top byte of
// the result is 0.
inline uint32_t plain_mix(uint32_t s, uint32_t d, int32_t tt) noexcept {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t sc = static_cast<int32_t>(channel(s, shift));
        const int32_t dc = static_cast<int32_t>(channel(d, shift));
        // The shift of a negative difference rounds towards minus infinity, as it should.
        const int32_t c = sc + ((dc - sc) * tt >> 8);
        out |= (static_cast<uint32_t>(c) & 0xFFu) << shift;
    }
    return out;
}

// Mixes source towards destination by w / 16384 in linear light.
inline uint32_t linear_mix(uint32_t s, uint32_t d, int32_t w) noexcept {
    // The table takes each level to linear light, where the mixing is done, and gamma_to_level
    // brings the result back. At w = 16384 the product fits 32 bits only while two table entries
    // differ by less than 131072.
    const std::array<int32_t, 256>& g = gamma_table();
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t gs = g[channel(s, shift)];
        const int32_t gd = g[channel(d, shift)];
        // The level is not masked before it is shifted, so gamma_to_level has to stay within 0 to
        // 255 or it would spill into the next channel.
        out |= static_cast<uint32_t>(gamma_to_level(gs + (gd - gs) * w / 16384)) << shift;
    }
    return out;
}

// Calls blend(image row index, tile row pointer) for each row of a clipped block.
template <typename Row>
void for_rows(platform::DeviceContext& dc, int x, int y, int height, int sy, Row&& row) {
    // x and y are in the context's coordinates, and the viewport origin moves them to tile pixels.
    // Nothing is checked against the tile here, so the block must be clipped first. The row
    // pointer already includes x, so callers index from 0.
    const platform::Point org = dc.GetViewportOrg();
    platform::Surface& tile = dc.surface();
    for (int j = 0; j < height; ++j) row(sy + j, tile.row(y + org.y + j) + x + org.x);
}

} // namespace

bool CSkinBitmap::ClipToDC(const platform::DeviceContext& dc, int& x, int& y, int& width, int& height,
                           int& sx, int& sy) noexcept {
    // Returns true when nothing is left to draw; the arguments may then be half adjusted and must
    // not be used. Cuts at the right and bottom only shorten the block, while cuts at the left and
    // top also move the image start.
    const platform::Rect clip = dc.GetClipBox();
    height = std::min(height, clip.bottom - y);
    if (height < 0) return true;
    width = std::min(width, clip.right - x);
    if (width < 0) return true;
    if (x < clip.left) {
        // With clip.left = 10, x = 4 and width = 20 the cut is 6, leaving x = 10, width = 14 and
        // sx 6 further on. A block wholly to the left is cut by its full width and ends here.
        const int cut = std::min(clip.left, x + width) - x;
        width -= cut;
        if (width <= 0) return true;
        x += cut;
        sx += cut;
    }
    if (y < clip.top) {
        const int cut = std::min(clip.top, y + height) - y;
        height -= cut;
        if (height <= 0) return true;
        y += cut;
        sy += cut;
    }
    return width <= 0 || height <= 0;
}

bool CSkinBitmap::ClipToImage(int& x, int& y, int& width, int& height, int& sx, int& sy) const noexcept {
    // A start before the image shifts the target instead: sx = -3 moves x right by 3 and takes 3
    // off the width. A start past the far edge makes the width or height negative, which also
    // counts as empty.
    if (sx < 0) {
        width += sx;
        x -= sx;
        sx = 0;
    }
    if (sy < 0) {
        height += sy;
        y -= sy;
        sy = 0;
    }
    width = std::min(width, width_ - sx);
    height = std::min(height, height_ - sy);
    return width <= 0 || height <= 0;
}

void CSkinBitmap::Blit(platform::DeviceContext& dc, int x, int y, int width, int height, int sx,
                       int sy) const {
    if (IsGrey() || colour_.empty()) return;
    // Clipping to the context afterwards keeps the block inside the image, since it moves the
    // start only by as much as it shortens the size.
    if (ClipToImage(x, y, width, height, sx, sy) || ClipToDC(dc, x, y, width, height, sx, sy)) return;
    for_rows(dc, x, y, height, sy, [&](int image_row, uint32_t* d) {
        const uint32_t* s =
            colour_.data() + static_cast<size_t>(image_row) * static_cast<size_t>(width_) + sx;
        for (int i = 0; i < width; ++i) {
            // The top byte is transparency, not opacity: 0 copies the pixel and 255 leaves the
            // tile as it is.
            const uint32_t tt = s[i] >> 24;
            if (tt == 0)
                d[i] = s[i];
            else if (tt != 255)
                d[i] = plain_mix(s[i], d[i], static_cast<int32_t>(tt));
        }
    });
}

void CSkinBitmap::BlitGamma(platform::DeviceContext& dc, int x, int y, int width, int height, int sx,
                            int sy) const {
    if (IsGrey() || colour_.empty()) return;
    if (ClipToImage(x, y, width, height, sx, sy) || ClipToDC(dc, x, y, width, height, sx, sy)) return;
    for_rows(dc, x, y, height, sy, [&](int image_row, uint32_t* d) {
        const uint32_t* s =
            colour_.data() + static_cast<size_t>(image_row) * static_cast<size_t>(width_) + sx;
        for (int i = 0; i < width; ++i) {
            const uint32_t tt = s[i] >> 24;
            // Scales 0..255 to 0..16384 with rounding: 128 gives 8224. Unlike the plain mix, the
            // scale would reach the full weight at 255.
            if (tt == 0)
                d[i] = s[i];
            else if (tt != 255)
                d[i] = linear_mix(s[i], d[i], static_cast<int32_t>((tt * 16384 + 127) / 255));
        }
    });
}

void CSkinBitmap::BlitColour(platform::DeviceContext& dc, int x, int y, int width, int height, int sx, int sy,
                             platform::ColorRef colour) const {
    // Takes only grey images, where the two blits above take only coloured ones.
    if (!IsGrey() || grey_.empty()) return;
    if (ClipToImage(x, y, width, height, sx, sy) || ClipToDC(dc, x, y, width, height, sx, sy)) return;
    const uint32_t c = platform::to_pixel(colour);
    for_rows(dc, x, y, height, sy, [&](int image_row, uint32_t* d) {
        const uint8_t* s = grey_.data() + static_cast<size_t>(image_row) * static_cast<size_t>(width_) + sx;
        for (int i = 0; i < width; ++i) {
            // Grey values run the other way from the top byte of coloured pixels: 255 is full
            // colour and 0 leaves the tile. The destination therefore gets 255 - o, so o = 64
            // gives it 12272 of 16384.
            const int32_t o = s[i];
            if (o == 255)
                d[i] = c;
            else if (o != 0)
                d[i] = linear_mix(c, d[i], ((255 - o) * 16384 + 127) / 255);
        }
    });
}

} // namespace kv

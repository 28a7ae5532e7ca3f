/*
 * Draws lines, shapes, bitmaps and text into a Surface of 32-bit pixels. Drawing calls take
 * logical coordinates, add the viewport origin to reach device pixels, and are cut to a clip
 * rectangle kept in device coordinates. Fills, one-pixel lines and block copies work directly on
 * the pixel rows, while wide lines, smooth paths and text go through a QPainter on an image
 * wrapped around the same surface. Those QPainter routes end by clearing the top byte of the area
 * they may have touched. Pen, brush, font, colours and modes persist between calls, and their
 * setters return the old value so that callers can restore it.
 */
#include "platform/gui/device_context.h"

#include "platform/gui/qt_bridge.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::platform {

namespace qt {
// Qt may leave an alpha value in the top byte. Masking it off makes painted pixels compare equal
// to directly written ones, for which white is 0x00FFFFFF. The area is cut to the surface first,
// so callers may pass one that reaches outside.
void clear_top_byte(Surface& surface, const Rect& device_area) {
    const Rect r = device_area.intersect(surface.bounds());
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* row = surface.row(y);
        for (int x = r.left; x < r.right; ++x) row[x] &= 0x00FFFFFFu;
    }
}
} // namespace qt

namespace {

// Also used as the mask that removes the top byte after an inversion.
constexpr uint32_t white = 0x00FFFFFFu;

// Applying xor_pen twice with the same source restores the pixel: 0x0000FF xor 0xFFFFFF gives
// 0xFFFF00, and the same again gives 0x0000FF. not_dest ignores the source and masks its result,
// because the inversion would otherwise set the top byte.
uint32_t combine(uint32_t dst, uint32_t src, RasterOp op) noexcept {
    switch (op) {
    case RasterOp::copy_pen:
        return src;
    case RasterOp::xor_pen:
        return dst ^ src;
    case RasterOp::not_dest:
        return ~dst & white;
    }
    return dst;
}

// The pattern repeats every 8 pixels and is anchored to the surface, not to the filled shape, so
// neighbouring fills line up. With y growing downwards, fdiagonal falls to the right and bdiagonal
// rises to the right.
bool hatch_bit(HatchStyle h, int x, int y) noexcept {
    const int cx = x & 7, cy = y & 7;
    switch (h) {
    case HatchStyle::horizontal:
        return cy == 0;
    case HatchStyle::vertical:
        return cx == 0;
    case HatchStyle::fdiagonal:
        return cx == cy;
    case HatchStyle::bdiagonal:
        return cx + cy == 7;
    case HatchStyle::cross:
        return cx == 0 || cy == 0;
    case HatchStyle::diagcross:
        return cx == cy || cx + cy == 7;
    }
    return false;
}

// On and off run lengths of the one-pixel pen styles, in pixels along the line.
std::span<const int> style_runs(PenStyle style) noexcept {
    // These arrays are static because the returned span points into them.
    static constexpr int dash[] = {18, 6};
    static constexpr int dot[] = {3, 3};
    static constexpr int dash_dot[] = {9, 6, 3, 6};
    switch (style) {
    case PenStyle::dash:
        return dash;
    case PenStyle::dot:
        return dot;
    case PenStyle::dash_dot:
        return dash_dot;
    // An empty span stands for an unbroken line; line_device relies on this to choose its fast
    // path.
    default:
        return {};
    }
}

// Runs with an even index are drawn and those with an odd index are gaps. For dash_dot the period
// is 24: step 40 leaves 16, less 9 and 6 leaves 1, which falls in the third run (index 2), so the
// pixel is on.
bool style_on(PenStyle style, int step) noexcept {
    const std::span<const int> runs = style_runs(style);
    if (runs.empty()) return true;
    int period = 0;
    for (int r : runs) period += r;
    int at = step % period;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (at < runs[i]) return i % 2 == 0;
        at -= runs[i];
    }
    return true;
}

QPainter::CompositionMode composition(RasterOp op) noexcept {
    switch (op) {
    case RasterOp::xor_pen:
        return QPainter::RasterOp_SourceXorDestination;
    case RasterOp::not_dest:
        return QPainter::RasterOp_NotDestination;
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

} // namespace

// The clip starts as the whole surface and PushClip can only narrow it, so a device point inside
// the clip is a valid pixel. plot and the fills depend on this instead of testing the surface
// bounds again.
DeviceContext::DeviceContext(Surface& surface) : surface_(surface), clip_(surface.bounds()) {}

DeviceContext::~DeviceContext() = default;

Point DeviceContext::SetViewportOrg(Point origin) noexcept {
    const Point old = origin_;
    origin_ = origin;
    return old;
}

Point DeviceContext::OffsetViewportOrg(int dx, int dy) noexcept {
    const Point old = origin_;
    origin_.x += dx;
    origin_.y += dy;
    return old;
}

// Converts the device clip back to logical coordinates: a clip from 0 to 100 with an origin of 20
// is reported as -20 to 80.
Rect DeviceContext::GetClipBox() const noexcept {
    return clip_.offset(-origin_.x, -origin_.y);
}

// The rectangle is converted with the origin in force now, so moving the origin later does not
// move the clip. Each push needs its own PopClip to widen the clip again.
void DeviceContext::PushClip(const Rect& logical) {
    clip_stack_.push_back(clip_);
    clip_ = clip_.intersect(to_device(logical));
}

void DeviceContext::PopClip() noexcept {
    // A pop without a matching push leaves the clip as it is.
    if (clip_stack_.empty()) return;
    clip_ = clip_stack_.back();
    clip_stack_.pop_back();
}

void DeviceContext::ResetClip() noexcept {
    // The saved clips go as well, so a PopClip for a push made before the reset does nothing.
    clip_stack_.clear();
    clip_ = surface_.bounds();
}

Pen DeviceContext::SelectPen(const Pen& pen) noexcept {
    return std::exchange(pen_, pen);
}
Brush DeviceContext::SelectBrush(const Brush& brush) noexcept {
    return std::exchange(brush_, brush);
}
std::shared_ptr<const Font> DeviceContext::SelectFont(std::shared_ptr<const Font> font) {
    return std::exchange(font_, std::move(font));
}
ColorRef DeviceContext::SetTextColor(ColorRef c) noexcept {
    return std::exchange(text_color_, c);
}
ColorRef DeviceContext::SetBkColor(ColorRef c) noexcept {
    return std::exchange(bk_color_, c);
}
BkMode DeviceContext::SetBkMode(BkMode mode) noexcept {
    return std::exchange(bk_mode_, mode);
}
unsigned DeviceContext::SetTextAlign(unsigned align) noexcept {
    return std::exchange(text_align_, align);
}
RasterOp DeviceContext::SetROP2(RasterOp op) noexcept {
    return std::exchange(rop_, op);
}

const Font& DeviceContext::font() const noexcept {
    if (font_) return *font_;
    // Only a raw pointer is kept, so default_font itself has to keep its font alive.
    static const Font* fallback = Font::default_font().get();
    return *fallback;
}

// Takes device coordinates, with the origin already added. The clip test also keeps the access
// inside the surface.
void DeviceContext::plot(int dx, int dy, uint32_t pixel, RasterOp op) noexcept {
    if (!clip_.contains({dx, dy})) return;
    uint32_t& d = surface_.at(dx, dy);
    d = combine(d, pixel, op);
}

// Common end point of the fills, in device coordinates with right and bottom exclusive.
void DeviceContext::fill_device(const Rect& device, const Brush& brush, RasterOp op) {
    const Rect r = device.intersect(clip_);
    // A null brush paints nothing, except with not_dest, which inverts what is there and needs no
    // brush.
    if (r.empty() || (brush.kind == Brush::Kind::null && op != RasterOp::not_dest)) return;
    const uint32_t colour = to_pixel(brush.color);
    const uint32_t fore = to_pixel(text_color_), back = to_pixel(bk_color_);
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* row = surface_.row(y);
        if (op == RasterOp::not_dest) {
            for (int x = r.left; x < r.right; ++x) row[x] = ~row[x] & white;
            continue;
        }
        switch (brush.kind) {
        case Brush::Kind::solid:
            // A plain copy does not depend on the old pixel, so the run can be filled without
            // combining pixel by pixel.
            if (op == RasterOp::copy_pen) {
                std::fill(row + r.left, row + r.right, colour);
            } else {
                for (int x = r.left; x < r.right; ++x) row[x] = combine(row[x], colour, op);
            }
            break;
        case Brush::Kind::hatch:
            for (int x = r.left; x < r.right; ++x) {
                if (hatch_bit(brush.hatch, x, y)) {
                    row[x] = combine(row[x], colour, op);
                } else if (bk_mode_ == BkMode::opaque) {
                    row[x] = combine(row[x], back, op);
                }
            }
            break;
        case Brush::Kind::pattern: {
            const uint8_t bits = brush.pattern[static_cast<size_t>(y & 7)];
            for (int x = r.left; x < r.right; ++x) {
                // Bit 7 is the leftmost pixel of each group of eight. A row of 0x80 therefore
                // paints every eighth column in the background colour and the others in the text
                // colour, since set bits select the background.
                const bool set = (bits >> (7 - (x & 7))) & 1;
                row[x] = combine(row[x], set ? back : fore, op);
            }
            break;
        }
        case Brush::Kind::null:
            break;
        }
    }
}

// Works in device coordinates and leaves out the end point, so joined segments do not paint their
// shared corner twice, which would cancel out under xor_pen. style_step runs on from segment to
// segment so that dashes continue round corners.
void DeviceContext::line_device(Point from, Point to, uint32_t pixel, RasterOp op, int& style_step) {
    if ((from.x == to.x || from.y == to.y) && style_runs(pen_.style).empty()) {
        // A solid row or column: only its run inside the clip is touched (a box's border is drawn
        // again into every tile that shows a piece of it). From `from` up to, not onto, `to`.
        const int length = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
        // Advances by as many steps as the pixel loop below would take, clipped or not.
        style_step += length;
        const bool across = from.y == to.y;
        const int a = across ? from.x : from.y, b = across ? to.x : to.y;
        // Going backwards the range shifts by one, because the start is included and the end is
        // not: from 10 to 4 gives [5, 11), the pixels 5 to 10. Equal ends give an empty range.
        int low = a < b ? a : b + 1, high = a < b ? b : a + 1; // [low, high)
        const int fixed = across ? from.y : from.x;
        // A row or column outside the clip has no pixel to draw; the run along it is cut
        // separately below.
        if (across ? fixed < clip_.top || fixed >= clip_.bottom : fixed < clip_.left || fixed >= clip_.right)
            return;
        low = std::max(low, across ? clip_.left : clip_.top);
        high = std::min(high, across ? clip_.right : clip_.bottom);
        for (int i = low; i < high; ++i) {
            uint32_t& d = across ? surface_.at(i, fixed) : surface_.at(fixed, i);
            d = combine(d, pixel, op);
        }
        return;
    }
    int x = from.x, y = from.y;
    const int dx = std::abs(to.x - x), dy = -std::abs(to.y - y);
    const int sx = x < to.x ? 1 : -1, sy = y < to.y ? 1 : -1;
    // Bresenham's method with dy held negative, so one error term serves all directions. From
    // (0,0) to (4,2) err starts at 2 and the pixels are (0,0), (1,0), (2,1) and (3,1).
    int err = dx + dy;
    while (x != to.x || y != to.y) {
        // The step is counted before plot tests the clip, so the dash phase stays the same
        // whichever part of the line is visible.
        if (style_on(pen_.style, style_step++)) plot(x, y, pixel, op);
        // A point exactly half way between two pixels stays on the major axis's row or column.
        const int e2 = 2 * err;
        if (e2 > dy) {
            err += dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

// Needs at least one point, as it reads points[0]; Polyline has already turned away fewer than
// two.
void DeviceContext::wide_polyline(std::span<const Point> points) {
    QImage image = qt::wrap(surface_);
    QPainter painter(&image);
    // Set before translate, because QPainter reads the clip rectangle in its current coordinates
    // and this one is already in device pixels. The points that follow are logical.
    painter.setClipRect(QRect(clip_.left, clip_.top, clip_.width(), clip_.height()));
    painter.translate(origin_.x, origin_.y);
    painter.setCompositionMode(composition(rop_));
    // Wide lines are solid whatever the pen's style; the dash runs apply to thin lines only.
    painter.setPen(QPen(qt::colour(pen_.color), pen_.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygon polygon;
    Rect bounds{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point& p : points) {
        polygon << QPoint(p.x, p.y);
        bounds = {std::min(bounds.left, p.x), std::min(bounds.top, p.y), std::max(bounds.right, p.x),
                  std::max(bounds.bottom, p.y)};
    }
    painter.drawPolyline(polygon);
    painter.end();
    // The margin covers the part of the stroke, round caps included, that lies outside the bounds
    // of the points.
    qt::clear_top_byte(surface_, to_device(bounds).inflate(pen_.width + 1, pen_.width + 1).intersect(clip_));
}

void DeviceContext::MoveTo(int x, int y) noexcept {
    position_ = {x, y};
}

void DeviceContext::LineTo(int x, int y) {
    const Point points[2] = {position_, {x, y}};
    Polyline(points);
    // The position moves even when a null pen drew nothing. With a thin pen the end pixel stays
    // unpainted until a following LineTo starts from it.
    position_ = {x, y};
}

void DeviceContext::Polyline(std::span<const Point> points) {
    if (points.size() < 2 || pen_.style == PenStyle::null) return;
    if (pen_.width > 1) {
        wide_polyline(points);
        return;
    }
    const uint32_t pixel = to_pixel(pen_.color);
    // One counter for all segments, so a dash pattern does not restart at each point.
    int step = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        line_device({points[i - 1].x + origin_.x, points[i - 1].y + origin_.y},
                    {points[i].x + origin_.x, points[i].y + origin_.y}, pixel, rop_, step);
    }
}

// Accepts the corners in either order. The right and bottom edges are exclusive.
void DeviceContext::Rectangle(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const Rect d = to_device({left, top, right, bottom});
    if (pen_.style == PenStyle::null) {
        // Without a pen the fill is one pixel shorter on the right and bottom: 0, 0, 10, 10 covers
        // the pixels 0 to 8 in both directions.
        fill_device({d.left, d.top, d.right - 1, d.bottom - 1}, brush_, rop_);
        return;
    }
    const int w = std::max(pen_.width, 1);
    const uint32_t pixel = to_pixel(pen_.color);
    // A rectangle 4 wide with a pen of 2 has no interior. Drawing four sides would overlap and
    // paint pixels twice, which shows under xor_pen.
    if (d.width() <= 2 * w || d.height() <= 2 * w) {
        // Nothing inside the frame: every pixel is pen, once.
        fill_device(d, Brush::solid(pen_.color), rop_);
        return;
    }
    if (w == 1) {
        int step = 0;
        const Point corners[5] = {{d.left, d.top},
                                  {d.right - 1, d.top},
                                  {d.right - 1, d.bottom - 1},
                                  {d.left, d.bottom - 1},
                                  {d.left, d.top}};
        // Each side stops short of its last corner and the next begins there, so every border
        // pixel is painted once. A box of 5 by 4 takes 4 + 3 + 4 + 3 = 14 pixels.
        for (int i = 1; i < 5; ++i) line_device(corners[i - 1], corners[i], pixel, rop_, step);
    } else {
        // Wide pens frame the inside of the rectangle.
        const Brush pen_brush = Brush::solid(pen_.color);
        fill_device({d.left, d.top, d.right, d.top + w}, pen_brush, rop_);
        fill_device({d.left, d.bottom - w, d.right, d.bottom}, pen_brush, rop_);
        // The left and right bars run only between the top and bottom ones, so the corners are not
        // combined twice.
        fill_device({d.left, d.top + w, d.left + w, d.bottom - w}, pen_brush, rop_);
        fill_device({d.right - w, d.top + w, d.right, d.bottom - w}, pen_brush, rop_);
    }
    fill_device(d.inflate(-w, -w), brush_, rop_);
}

void DeviceContext::FillRect(const Rect& rect, const Brush& brush) {
    fill_device(to_device(rect), brush, RasterOp::copy_pen);
}

void DeviceContext::FillSolidRect(const Rect& rect, ColorRef color) {
    fill_device(to_device(rect), Brush::solid(color), RasterOp::copy_pen);
}

void DeviceContext::SetPixel(int x, int y, ColorRef color) {
    plot(x + origin_.x, y + origin_.y, to_pixel(color), RasterOp::copy_pen);
}

ColorRef DeviceContext::GetPixel(int x, int y) const noexcept {
    const Point d{x + origin_.x, y + origin_.y};
    // The value returned outside the clip has its top byte set, which tells it from white,
    // 0x00FFFFFF.
    if (!clip_.contains(d)) return 0xFFFFFFFFu;
    return from_pixel(surface_.at(d.x, d.y));
}

// The operation comes from the argument, not from SetROP2. dst_invert works even with a null
// brush, while the pat operations then draw nothing. Operations that need a source are ignored
// here.
void DeviceContext::PatBlt(int x, int y, int width, int height, BlitOp op) {
    const Rect d = to_device({x, y, x + width, y + height});
    switch (op) {
    case BlitOp::pat_copy:
        fill_device(d, brush_, RasterOp::copy_pen);
        break;
    case BlitOp::pat_invert:
        fill_device(d, brush_, RasterOp::xor_pen);
        break;
    case BlitOp::dst_invert:
        fill_device(d, brush_, RasterOp::not_dest);
        break;
    case BlitOp::blackness:
        fill_device(d, Brush::solid(0), RasterOp::copy_pen);
        break;
    case BlitOp::whiteness:
        fill_device(d, Brush::solid(0xFFFFFF), RasterOp::copy_pen);
        break;
    default:
        break;
    }
}

void DeviceContext::BitBlt(int x, int y, int width, int height, const Surface& source, int sx, int sy,
                           BlitOp op) {
    switch (op) {
    case BlitOp::src_copy:
    case BlitOp::src_invert:
    case BlitOp::src_and:
    case BlitOp::src_paint:
        break;
    // These operations need no source, so the brush version handles them.
    default:
        PatBlt(x, y, width, height, op);
        return;
    }
    Rect d = to_device({x, y, x + width, y + height});
    // With d.left at 10 and sx at 3 the offset is -7, so device column 10 reads source column 3.
    // The offsets are taken before clipping, so cutting the left or top edge does not shift the
    // picture.
    const int off_x = sx - d.left, off_y = sy - d.top; // source pixel = device pixel + offset
    // Cutting to the clip and to the source's bounds, moved into device coordinates, keeps the row
    // pointers below inside both surfaces.
    d = d.intersect(clip_).intersect(source.bounds().offset(-off_x, -off_y));
    if (d.empty()) return;
    const size_t w = static_cast<size_t>(d.width());
    // Reading and writing one surface: take the source block first, so that overlapping areas
    // copy as they were before the call.
    std::vector<uint32_t> copy;
    if (&source == &surface_) {
        copy.resize(w * static_cast<size_t>(d.height()));
        for (int row = 0; row < d.height(); ++row)
            std::memcpy(copy.data() + row * w, source.row(d.top + row + off_y) + d.left + off_x, w * 4);
    }
    for (int row = 0; row < d.height(); ++row) {
        const uint32_t* s =
            copy.empty() ? source.row(d.top + row + off_y) + d.left + off_x : copy.data() + row * w;
        uint32_t* t = surface_.row(d.top + row) + d.left;
        switch (op) {
        case BlitOp::src_copy:
            // memcpy does not allow overlap; a copy within one surface reads from the block saved
            // above.
            std::memcpy(t, s, w * 4);
            break;
        case BlitOp::src_invert:
            for (size_t i = 0; i < w; ++i) t[i] ^= s[i];
            break;
        case BlitOp::src_and:
            for (size_t i = 0; i < w; ++i) t[i] &= s[i];
            break;
        default:
            for (size_t i = 0; i < w; ++i) t[i] |= s[i];
            break;
        }
    }
}

void DeviceContext::BitBlt(int x, int y, int width, int height, const DeviceContext& source, int sx, int sy,
                           BlitOp op) {
    // The source position is logical in the source context, so that context's origin is added. Its
    // clip is not applied.
    BitBlt(x, y, width, height, source.surface_, sx + source.origin_.x, sy + source.origin_.y, op);
}

void DeviceContext::DrawFocusRect(const Rect& rect) {
    const Rect d = to_device(rect);
    if (d.empty()) return;
    const auto dot = [this](int x, int y) {
        // Inverts every second pixel in a checkerboard fixed to the surface, so drawing the same
        // rectangle again removes it.
        if (((x + y) & 1) == 0) plot(x, y, white, RasterOp::xor_pen);
    };
    for (int x = d.left; x < d.right; ++x) {
        dot(x, d.top);
        // In a rectangle one pixel high the top and bottom rows are the same, and a second pass
        // would erase the first.
        if (d.bottom - 1 != d.top) dot(x, d.bottom - 1);
    }
    // Skips the first and last rows, whose end pixels were already handled above.
    for (int y = d.top + 1; y < d.bottom - 1; ++y) {
        dot(d.left, y);
        if (d.right - 1 != d.left) dot(d.right - 1, y);
    }
}

void DeviceContext::DrawSizeGrip(const Rect& rect) {
    const Rect d = to_device(rect);
    fill_device(d, Brush::solid(sys_color(SysColor::btn_face)), RasterOp::copy_pen);
    const Rect r = d.intersect(clip_);
    const uint32_t shadow = to_pixel(sys_color(SysColor::btn_shadow));
    const uint32_t light = to_pixel(sys_color(SysColor::btn_highlight));
    // Three ridges parallel to the diagonal, counted from the corner: a gap, two shadow lines, a
    // highlight line.
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            // Counted from the corner of the full rectangle, not the clipped one, so a partial
            // repaint matches. The corner pixel has distance 0 and is a gap, 1 and 2 are shadow, 3
            // is highlight; three such groups of four end at 12.
            const int distance = (d.right - 1 - x) + (d.bottom - 1 - y);
            if (distance >= 12) continue;
            const int k = distance % 4;
            if (k == 1 || k == 2) surface_.at(x, y) = shadow;
            if (k == 3) surface_.at(x, y) = light;
        }
    }
}

// Draws an antialiased stroke from logical points and blends it by the pen's alpha; the raster
// operation does not apply.
void DeviceContext::DrawPath(std::span<const PointF> points, bool closed, const PathPen& pen) {
    if (points.size() < 2 || clip_.empty()) return;
    QPainterPath path;
    path.moveTo(points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
    if (closed) path.closeSubpath();

    const auto arrow = [&](const PointF& tip, const PointF& from) {
        const double ux = tip.x - from.x, uy = tip.y - from.y;
        const double length = std::hypot(ux, uy);
        // Two equal points give no direction, and the division below would be by zero.
        if (length == 0) return;
        // The unit direction scaled to the pen's width. A line from (0,0) to (10,0) with width 2
        // gives dx 2 and dy 0, so the barbs start at (4,2) and (4,-2).
        const double w = pen.width, dx = ux / length * w, dy = uy / length * w;
        // Back 3 widths along the line, 1 width to either side.
        path.moveTo(tip.x - 3 * dx - dy, tip.y - 3 * dy + dx);
        path.lineTo(tip.x, tip.y);
        path.lineTo(tip.x - 3 * dx + dy, tip.y - 3 * dy - dx);
    };
    const auto qt_cap = [](LineCap cap) {
        switch (cap) {
        case LineCap::round:
            return Qt::RoundCap;
        case LineCap::square:
            return Qt::SquareCap;
        default:
            return Qt::FlatCap;
        }
    };
    // A closed path has no ends to carry arrows.
    if (!closed) {
        if (pen.start_cap == LineCap::arrow) arrow(points[0], points[1]);
        if (pen.end_cap == LineCap::arrow) arrow(points[points.size() - 1], points[points.size() - 2]);
    }
    // QPen has one cap for both ends, so the start cap decides unless it is an arrow. With arrows
    // at both ends the cap is flat.
    const Qt::PenCapStyle cap = qt_cap(pen.start_cap != LineCap::arrow ? pen.start_cap : pen.end_cap);
    const Qt::PenJoinStyle join = pen.join == LineJoin::round   ? Qt::RoundJoin
                                  : pen.join == LineJoin::bevel ? Qt::BevelJoin
                                                                : Qt::MiterJoin;
    QImage image = qt::wrap(surface_);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setClipRect(QRect(clip_.left, clip_.top, clip_.width(), clip_.height()));
    painter.translate(origin_.x, origin_.y);
    painter.setPen(QPen(qt::colour(pen.color, pen.alpha), pen.width, Qt::SolidLine, cap, join));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.end();
    const QRectF b = path.boundingRect();
    // The path's bounds include the arrow barbs but not the pen's thickness, and mitred corners
    // can reach beyond half a width. A width of 1.5 gives a margin of 5.
    const int margin = static_cast<int>(std::ceil(pen.width * 2)) + 2;
    const Rect bounds{static_cast<int>(std::floor(b.left())), static_cast<int>(std::floor(b.top())),
                      static_cast<int>(std::ceil(b.right())) + 1,
                      static_cast<int>(std::ceil(b.bottom())) + 1};
    qt::clear_top_byte(surface_, to_device(bounds).inflate(margin, margin).intersect(clip_));
}

Size DeviceContext::GetTextExtent(std::string_view utf8) const {
    return font().text_extent(utf8);
}

TextMetrics DeviceContext::GetTextMetrics() const {
    return font().metrics();
}

// x and y are the top left of the text cell in logical coordinates, whatever the text alignment.
// The optional clip is logical too and narrows the context's own; null adds no limit.
void DeviceContext::draw_text_line(int x, int y, std::string_view utf8, const Rect* clip) {
    const TextMetrics m = font().metrics();
    const Size extent = font().text_extent(utf8);
    const Rect cell{x, y, x + extent.cx, y + m.height};
    Rect device_clip = clip_;
    if (clip) device_clip = device_clip.intersect(to_device(*clip));
    if (device_clip.empty()) return;
    if (bk_mode_ == BkMode::opaque) {
        const Rect d = to_device(cell).intersect(device_clip);
        // Painted before the glyphs, which would otherwise be covered.
        fill_device(d, Brush::solid(bk_color_), RasterOp::copy_pen);
    }
    if (utf8.empty()) return;
    QImage image = qt::wrap(surface_);
    QPainter painter(&image);
    painter.setClipRect(QRect(device_clip.left, device_clip.top, device_clip.width(), device_clip.height()));
    painter.setFont(qt::qfont(font()));
    painter.setPen(qt::colour(text_color_));
    // Qt places text by its baseline, so the ascent is added to the top of the cell. The painter
    // is not translated, so the origin is added by hand.
    painter.drawText(QPoint(x + origin_.x, y + origin_.y + m.ascent),
                     QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    painter.end();
    // Italic overhangs and underlines may reach past the cell.
    qt::clear_top_byte(surface_, to_device(cell).inflate(m.height, 2).intersect(device_clip));
}

void DeviceContext::TextOut(int x, int y, std::string_view utf8) {
    const TextMetrics m = font().metrics();
    const int width = font().text_extent(utf8).cx;
    // ta_center serves as the mask for the horizontal choice as well as a value in it. Comparing
    // the whole masked field keeps centred text from being taken for right-aligned.
    switch (text_align_ & ta_center) {
    case ta_center:
        x -= width / 2;
        break;
    case ta_right:
        x -= width;
        break;
    default:
        break;
    }
    switch (text_align_ & ta_baseline) {
    case ta_baseline:
        // draw_text_line adds the ascent again, so the baseline lands on the y that was passed in.
        y -= m.ascent;
        break;
    case ta_bottom:
        y -= m.height;
        break;
    default:
        break;
    }
    draw_text_line(x, y, utf8, nullptr);
}

// Splits the text into the lines that DrawText measures and draws. dt_singleline takes precedence
// over word breaking.
std::vector<std::string> DeviceContext::layout_lines(std::string_view utf8, int width,
                                                     unsigned format) const {
    std::vector<std::string> lines;
    if (format & dt_singleline) {
        std::string line(utf8);
        // A line break becomes one space: "a\r\nb" turns into "a b", because the carriage return
        // is removed afterwards.
        std::replace(line.begin(), line.end(), '\n', ' ');
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        lines.push_back(std::move(line));
        return lines;
    }
    size_t start = 0;
    // The test includes the end position, so "a\n" gives "a" and an empty line, and empty text
    // gives one empty line.
    while (start <= utf8.size()) {
        size_t end = utf8.find('\n', start);
        if (end == std::string_view::npos) end = utf8.size();
        std::string paragraph(utf8.substr(start, end - start));
        paragraph.erase(std::remove(paragraph.begin(), paragraph.end(), '\r'), paragraph.end());
        if (!(format & dt_wordbreak)) {
            lines.push_back(std::move(paragraph));
        } else {
            std::string line;
            size_t at = 0;
            bool first = true;
            // Fills each line with as many words as fit. Repeated spaces yield empty words, which
            // puts the spaces back as the line is joined.
            while (at <= paragraph.size()) {
                size_t space = paragraph.find(' ', at);
                if (space == std::string::npos) space = paragraph.size();
                const std::string word = paragraph.substr(at, space - at);
                std::string candidate = first ? word : line;
                if (!first) candidate.append(" ").append(word);
                // The first word is never tested, and a word moved to a new line is kept whole, so
                // one wider than the width overhangs instead of breaking. The space at a break
                // belongs to neither line.
                if (!first && font().text_extent(candidate).cx > width) {
                    lines.push_back(std::move(line));
                    candidate = word;
                }
                line = std::move(candidate);
                first = false;
                at = space + 1;
            }
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

// Returns the total text height whether it draws or only measures. The alignment from SetTextAlign
// plays no part, because the lines go straight to draw_text_line.
int DeviceContext::DrawText(std::string_view utf8, Rect& rect, unsigned format) {
    const std::vector<std::string> lines = layout_lines(utf8, rect.width(), format);
    const int line_height = font().metrics().height;
    const int total = line_height * static_cast<int>(lines.size());
    // Only measures: the top left stays, and the right and bottom are moved to fit. The width
    // passed in has already served as the wrapping limit.
    if (format & dt_calcrect) {
        int widest = 0;
        for (const std::string& line : lines) widest = std::max(widest, font().text_extent(line).cx);
        rect.right = rect.left + widest;
        rect.bottom = rect.top + total;
        return total;
    }
    int y = rect.top;
    // Vertical placement applies to single lines only; other text starts at the top.
    if (format & dt_singleline) {
        if (format & dt_vcenter) {
            y = rect.top + (rect.height() - line_height) / 2;
        } else if (format & dt_bottom) {
            y = rect.bottom - line_height;
        }
    }
    // Without dt_noclip, text that overflows is cut at the rectangle.
    const Rect* clip = (format & dt_noclip) ? nullptr : &rect;
    for (const std::string& line : lines) {
        const int w = font().text_extent(line).cx;
        int x = rect.left;
        if (format & dt_center) {
            x = rect.left + (rect.width() - w) / 2;
        } else if (format & dt_right) {
            x = rect.right - w;
        }
        draw_text_line(x, y, line, clip);
        y += line_height;
    }
    return total;
}

} // namespace kv::platform

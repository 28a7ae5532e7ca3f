#pragma once
// The device context every panel, widget, module box and wire draws through: a drawing state
// (viewport origin, a stack of clip rectangles, pen, brush, font, colours, modes) over a Surface.
// Aliased drawing is our own code with the classic end-point rules, so that what is drawn is the
// same on every machine and can be compared pixel for pixel; text and anti-aliased paths go
// through the toolkit's painter into the same pixels.
//
// Coordinates given to drawing operations are logical: device pixel = logical point + viewport
// origin. Rectangles exclude their right and bottom edges; a line excludes its last point.
// Nothing is ever drawn outside the clip box or the surface.
//
// Thread rules: GUI thread only; operations allocate only for text and anti-aliased paths.

#include "platform/gui/font.h"
#include "platform/gui/image/surface.h"
#include "platform/gui/system.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kv::platform {

enum class PenStyle { solid, dash, dot, dash_dot, null };

// Width 0 or 1: a one-pixel line that follows the style. Wider pens are solid with round ends
// and joins.
struct Pen {
    PenStyle style = PenStyle::solid;
    int width = 1;
    ColorRef color = 0;
};

enum class HatchStyle { horizontal, vertical, fdiagonal, bdiagonal, cross, diagcross };

// Patterns repeat every 8 pixels from the surface's top-left corner (device pixel 0, 0),
// whatever the viewport origin.
struct Brush {
    enum class Kind { null, solid, hatch, pattern };
    Kind kind = Kind::solid;
    ColorRef color = 0xFFFFFF; // solid colour, or the lines of a hatch
    HatchStyle hatch = HatchStyle::horizontal;
    // An 8 x 8 monochrome bitmap, one byte per row from the top, the highest bit leftmost. A set
    // bit draws in the background colour, a clear bit in the text colour.
    std::array<uint8_t, 8> pattern{};

    static Brush null_brush() { return {Kind::null}; }
    static Brush solid(ColorRef c) { return {Kind::solid, c}; }
    static Brush hatched(HatchStyle h, ColorRef c) { return {Kind::hatch, c, h}; }
    static Brush pattern8x8(const std::array<uint8_t, 8>& rows) { return {Kind::pattern, 0, {}, rows}; }
};

// How pen and brush output combines with the pixels there: copy, invert the pixels where the
// output's colour has bits set (drawing twice restores them), or invert the pixels.
enum class RasterOp { copy_pen, xor_pen, not_dest };

// Block transfers: source, pattern (the selected brush) and destination combined.
enum class BlitOp {
    src_copy,
    src_invert,
    src_and,
    src_paint,
    dst_invert,
    pat_copy,
    pat_invert,
    blackness,
    whiteness
};

enum class BkMode { transparent = 1, opaque = 2 };

// TextOut alignment: one horizontal value ORed with one vertical value.
inline constexpr unsigned ta_left = 0;
inline constexpr unsigned ta_right = 2;
inline constexpr unsigned ta_center = 6;
inline constexpr unsigned ta_top = 0;
inline constexpr unsigned ta_bottom = 8;
inline constexpr unsigned ta_baseline = 24;

// DrawText format bits.
inline constexpr unsigned dt_left = 0x0;
inline constexpr unsigned dt_center = 0x1;
inline constexpr unsigned dt_right = 0x2;
inline constexpr unsigned dt_vcenter = 0x4; // single line only
inline constexpr unsigned dt_bottom = 0x8;  // single line only
inline constexpr unsigned dt_wordbreak = 0x10;
inline constexpr unsigned dt_singleline = 0x20;
inline constexpr unsigned dt_noclip = 0x100;
inline constexpr unsigned dt_calcrect = 0x400; // measure only: the rectangle gets the text's size

struct PointF {
    float x = 0;
    float y = 0;
};

// Arrow: two strokes from the end point back along the line, to 3 pen widths behind it and
// 1 pen width to either side, so the head points away from the line.
enum class LineCap { flat, round, square, arrow };
enum class LineJoin { miter, bevel, round };

struct PathPen {
    ColorRef color = 0;
    uint8_t alpha = 255;
    float width = 1.0f;
    LineJoin join = LineJoin::round;
    LineCap start_cap = LineCap::flat;
    LineCap end_cap = LineCap::flat;
};

class DeviceContext {
  public:
    // Draws into surface (not owned; it must outlive the context and keep its size).
    explicit DeviceContext(Surface& surface);
    ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    Surface& surface() noexcept { return surface_; }
    const Surface& surface() const noexcept { return surface_; }

    // Viewport origin: where logical (0, 0) lies on the surface. Both setters return the old one.
    Point SetViewportOrg(Point origin) noexcept;
    Point OffsetViewportOrg(int dx, int dy) noexcept;
    Point GetViewportOrg() const noexcept { return origin_; }

    // The visible area in logical coordinates.
    Rect GetClipBox() const noexcept;
    // Narrows the clip box to its intersection with the logical rectangle until the matching
    // PopClip. Pops without a push do nothing.
    void PushClip(const Rect& logical);
    void PopClip() noexcept;
    // Drops every pushed clip: the whole surface is visible again.
    void ResetClip() noexcept;

    // Each setter returns the previous value.
    Pen SelectPen(const Pen& pen) noexcept;
    Brush SelectBrush(const Brush& brush) noexcept;
    std::shared_ptr<const Font> SelectFont(std::shared_ptr<const Font> font);
    ColorRef SetTextColor(ColorRef c) noexcept;
    ColorRef SetBkColor(ColorRef c) noexcept;
    BkMode SetBkMode(BkMode mode) noexcept;
    unsigned SetTextAlign(unsigned align) noexcept;
    RasterOp SetROP2(RasterOp op) noexcept;

    const Pen& GetPen() const noexcept { return pen_; }
    const Brush& GetBrush() const noexcept { return brush_; }
    const std::shared_ptr<const Font>& GetFont() const noexcept { return font_; }
    ColorRef GetTextColor() const noexcept { return text_color_; }
    ColorRef GetBkColor() const noexcept { return bk_color_; }
    BkMode GetBkMode() const noexcept { return bk_mode_; }
    unsigned GetTextAlign() const noexcept { return text_align_; }
    RasterOp GetROP2() const noexcept { return rop_; }

    // Aliased drawing with the pen (and the brush for the inside of rectangles), through the
    // raster operation.
    void MoveTo(int x, int y) noexcept;
    void LineTo(int x, int y);
    Point GetCurrentPosition() const noexcept { return position_; }
    // Lines from each point to the next; the last point itself is not drawn. The current
    // position is neither used nor changed.
    void Polyline(std::span<const Point> points);
    // Outlined with the pen inside the rectangle, filled with the brush. With the null pen the
    // filled area is one pixel narrower and lower (right and bottom edges of the pen excluded).
    void Rectangle(int left, int top, int right, int bottom);

    // Fills with the brush, plain copy, whatever the raster operation.
    void FillRect(const Rect& rect, const Brush& brush);
    void FillSolidRect(const Rect& rect, ColorRef color);
    void SetPixel(int x, int y, ColorRef color);
    // The colour there; 0xFFFFFFFF (no colour) outside the clip box.
    ColorRef GetPixel(int x, int y) const noexcept;

    // A block filled from the selected brush and/or the destination (pattern, destination,
    // blackness and whiteness operations).
    void PatBlt(int x, int y, int width, int height, BlitOp op);
    // Copies w x h pixels from the source (surface pixels, or logical coordinates of a source
    // context) to logical (x, y); parts outside either side's bounds are skipped.
    void BitBlt(int x, int y, int width, int height, const Surface& source, int sx, int sy,
                BlitOp op = BlitOp::src_copy);
    void BitBlt(int x, int y, int width, int height, const DeviceContext& source, int sx, int sy,
                BlitOp op = BlitOp::src_copy);

    // A dotted frame drawn by inverting every other pixel: drawing it again removes it.
    void DrawFocusRect(const Rect& rect);
    // The size grip of a window's bottom-right corner, filling rect.
    void DrawSizeGrip(const Rect& rect);

    // An anti-aliased open (or closed) path through the points, blended with the pen's alpha.
    // The caps apply to open paths; the start cap sits at the first point. Both ends share one
    // stroke end (the start cap's, or the end cap's when the start is an arrow): arrows add to
    // it.
    void DrawPath(std::span<const PointF> points, bool closed, const PathPen& pen);

    // One line of text at (x, y) placed by the text alignment, in the text colour; an opaque
    // background mode fills the text's cell with the background colour first.
    void TextOut(int x, int y, std::string_view utf8);
    // Text in a rectangle, aligned and clipped by the format bits. Lines break at line feeds, and
    // at spaces where a word would cross the right edge when dt_wordbreak is given (a word wider
    // than the rectangle keeps a line of its own). Returns the height of the text drawn; with
    // dt_calcrect only measures, setting rect's right and bottom to the text's extent.
    int DrawText(std::string_view utf8, Rect& rect, unsigned format);
    // Width and line height of one line of text in the selected font.
    Size GetTextExtent(std::string_view utf8) const;
    TextMetrics GetTextMetrics() const;

  private:
    Rect to_device(const Rect& logical) const noexcept { return logical.offset(origin_.x, origin_.y); }
    void fill_device(const Rect& device, const Brush& brush, RasterOp op);
    void plot(int dx, int dy, uint32_t pixel, RasterOp op) noexcept;
    void line_device(Point from, Point to, uint32_t pixel, RasterOp op, int& style_step);
    void wide_polyline(std::span<const Point> points);
    void draw_text_line(int x, int y, std::string_view utf8, const Rect* clip);
    std::vector<std::string> layout_lines(std::string_view utf8, int width, unsigned format) const;
    const Font& font() const noexcept;

    Surface& surface_;
    Point origin_;
    Rect clip_;
    std::vector<Rect> clip_stack_;
    Pen pen_;
    Brush brush_;
    std::shared_ptr<const Font> font_;
    ColorRef text_color_ = 0;
    ColorRef bk_color_ = 0xFFFFFF;
    BkMode bk_mode_ = BkMode::opaque;
    unsigned text_align_ = ta_left | ta_top;
    RasterOp rop_ = RasterOp::copy_pen;
    Point position_;
};

} // namespace kv::platform

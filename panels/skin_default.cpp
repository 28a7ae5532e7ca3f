/*
 * Draws a complete default skin in code and delivers it as files: a PNG and a description text for
 * each picture, plus one text of font styles. A shape is a yes-or-no test on a point and a colour
 * function gives a colour per pixel; canvas combines the two, turning the share of sample points
 * hit into smooth edges and blending layer upon layer in call order. Each builder paints its
 * frames one below the other and returns the canvas with a name and a description in the syntax
 * that parse_image_description reads. make_default_skin collects and encodes the results, and
 * write_default_skin puts them in a folder.
 */
#include "panels/skin_default.h"

#include "model/document/storage/skin_block.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <system_error>

namespace kv {

namespace {

// Shapes are tested at 8 x 8 sample points per pixel, in sixteenths of a pixel, with integer
// arithmetic only, so the files come out the same on every machine.
using shape = std::function<bool(int64_t, int64_t)>;
using colour_fn = std::function<uint32_t(int, int)>;

// One pixel is 16 units wide and the samples sit at the odd units 1, 3 to 15. Edges on whole or
// half pixels fall on even units, so no sample ever lies exactly on them.
constexpr int64_t sub = 16;

// Rounds to the nearest sixteenth: 1.5 becomes 24 and 0.2 becomes 3.
int64_t px(double v) {
    return std::llround(v * sub);
}

// Compares squared distances, which needs no square root and stays in integers.
shape disc(double cx, double cy, double r) {
    const int64_t x0 = px(cx), y0 = px(cy), rr = px(r);
    return [=](int64_t x, int64_t y) { return (x - x0) * (x - x0) + (y - y0) * (y - y0) <= rr * rr; };
}

shape ring(double cx, double cy, double inner, double outer) {
    const int64_t x0 = px(cx), y0 = px(cy), ri = px(inner), ro = px(outer);
    return [=](int64_t x, int64_t y) {
        const int64_t d = (x - x0) * (x - x0) + (y - y0) * (y - y0);
        return d <= ro * ro && d >= ri * ri;
    };
}

shape rounded_box(double l, double t, double r, double b, double radius) {
    const int64_t L = px(l), T = px(t), R = px(r), B = px(b), rad = px(radius);
    return [=](int64_t x, int64_t y) {
        if (x < L || x > R || y < T || y > B) return false;
        // Moves the point to the nearest place in the box shrunk by the radius; the distance left
        // over is zero along the middle and grows only in the corners, which rounds them. The
        // radius must not exceed half the shorter side, since clamp requires its lower bound not
        // to lie above the upper one. A box 4 wide with radius 2 just fits.
        const int64_t cx = std::clamp(x, L + rad, R - rad);
        const int64_t cy = std::clamp(y, T + rad, B - rad);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
    };
}

shape box(double l, double t, double r, double b) {
    return rounded_box(l, t, r, b, 0);
}

// A stroke of half width hw from (ax, ay) to (bx, by) with round ends.
shape stroke(double ax, double ay, double bx, double by, double hw) {
    const int64_t x0 = px(ax), y0 = px(ay), x1 = px(bx), y1 = px(by), h = px(hw);
    return [=](int64_t x, int64_t y) {
        const int64_t dx = x1 - x0, dy = y1 - y0;
        const int64_t len2 = dx * dx + dy * dy;
        const int64_t dot = (x - x0) * dx + (y - y0) * dy;
        // dot places the point along the stroke: up to 0 the start's round end decides, from len2
        // on the far one. A stroke without length becomes a disc.
        if (dot <= 0 || len2 == 0) return (x - x0) * (x - x0) + (y - y0) * (y - y0) <= h * h;
        if (dot >= len2) return (x - x1) * (x - x1) + (y - y1) * (y - y1) <= h * h;
        // cross is the distance from the line times the stroke's length, so comparing squares
        // against h * h * len2 avoids both a division and a root.
        const int64_t cross = (x - x0) * dy - (y - y0) * dx;
        return cross * cross <= h * h * len2;
    };
}

// A point is inside when it lies on the same side of all three edges. The side is learnt from the
// first edge that gives one, so the corners may be listed in either turning direction; a point on
// an edge's line gives no verdict for that edge.
shape triangle(double ax, double ay, double bx, double by, double cx, double cy) {
    const int64_t p[6] = {px(ax), px(ay), px(bx), px(by), px(cx), px(cy)};
    return [=](int64_t x, int64_t y) {
        int sign = 0;
        for (size_t i = 0; i < 3; ++i) {
            const int64_t x0 = p[i * 2], y0 = p[i * 2 + 1], x1 = p[(i * 2 + 2) % 6], y1 = p[(i * 2 + 3) % 6];
            const int64_t c = (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
            if (c == 0) continue;
            const int s = c > 0 ? 1 : -1;
            if (sign != 0 && s != sign) return false;
            sign = s;
        }
        return true;
    };
}

// Goes t steps out of "of" from a to b, each channel by itself, so that no borrow runs into its
// neighbour. Half way from 0x40 to 0x20 gives 64 + (32 - 64) * 1 / 2 = 48. The divisor must not be
// 0.
uint32_t mix(uint32_t a, uint32_t b, int t, int of) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
        out |= static_cast<uint32_t>(ca + (cb - ca) * t / of) << shift;
    }
    return out;
}

colour_fn solid(uint32_t c) {
    return [c](int, int) { return c; };
}

// A vertical gradient between rows top and bottom.
colour_fn vertical(uint32_t from, uint32_t to, int top, int bottom) {
    return [=](int, int y) {
        // Rows outside the range keep the end colours. The divisor is at least 1, so a range of no
        // height does not divide by zero. Rows are counted in the shape's coordinates, so every
        // frame of a strip gets the same gradient.
        return mix(from, to, std::clamp(y - top, 0, bottom - top), std::max(1, bottom - top));
    };
}

// A picture under construction: rgb_ holds plain 0xRRGGBB colours, alpha_ the opacity from 0 to
// 255. Both start at 0, fully transparent, and colours are not multiplied by their opacity.
class canvas {
  public:
    canvas(int w, int h)
        : w_(w), h_(h), rgb_(static_cast<size_t>(w) * h), alpha_(static_cast<size_t>(w) * h) {}

    // Paints the shape (coordinates relative to (ox, oy)) over what is there.
    void paint(const shape& s, const colour_fn& colour, int opacity = 255, int ox = 0, int oy = 0) {
        // Only the rows set by rows() are touched, so a shape that reaches past its frame cannot
        // spill into the next one.
        for (int y = std::max(0, row_top_); y < std::min(h_, row_bottom_); ++y)
            for (int x = 0; x < w_; ++x) {
                int hits = 0;
                // Takes 64 samples per pixel. Subtracting the offset moves the point into the
                // shape's own coordinates, so one shape serves every frame.
                for (int j = 0; j < 8; ++j)
                    for (int i = 0; i < 8; ++i)
                        hits += s(int64_t{x - ox} * sub + int64_t{2} * i + 1,
                                  int64_t{y - oy} * sub + int64_t{2} * j + 1)
                                    ? 1
                                    : 0;
                if (hits == 0) continue;
                // The share of hits scales the opacity: 32 of 64 at opacity 255 gives 127. The
                // colour is asked for once per pixel, not per sample.
                over(x, y, colour(x - ox, y - oy), opacity * hits / 64);
            }
    }

    // Transparency 255 - opacity; fully transparent pixels are 0xFF000000.
    std::vector<uint32_t> pixels() const {
        std::vector<uint32_t> out(rgb_.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = alpha_[i] == 0 ? 0xFF000000u : static_cast<uint32_t>(255 - alpha_[i]) << 24 | rgb_[i];
        return out;
    }
    // Paints only rows top to bottom - 1 until the next call (a frame of a strip).
    void rows(int top, int bottom) {
        row_top_ = top;
        row_bottom_ = bottom;
    }
    int width() const { return w_; }
    int height() const { return h_; }

  private:
    // Lays colour c with opacity a over the pixel. White at 127 over opaque black: oa = 127 + 255
    // * 128 / 255 = 255, and each channel becomes 255 * 127 / 255 = 127.
    void over(int x, int y, uint32_t c, int a) {
        const size_t i = static_cast<size_t>(y) * w_ + x;
        const int da = alpha_[i];
        const int oa = a + da * (255 - a) / 255;
        // Nothing over nothing stays transparent, and the division by oa below is avoided. It
        // happens when a thin edge rounds to zero, as with opacity 40 and a single hit: 40 / 64 =
        // 0.
        if (oa == 0) return;
        uint32_t out = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int sc = static_cast<int>((c >> shift) & 0xFF),
                      dc = static_cast<int>((rgb_[i] >> shift) & 0xFF);
            // Both layers weigh in by their share of the result; dividing by oa takes the opacity
            // out of the colour again.
            out |= static_cast<uint32_t>((sc * a + dc * da * (255 - a) / 255) / oa) << shift;
        }
        rgb_[i] = out;
        alpha_[i] = oa;
    }

    int w_, h_;
    int row_top_ = 0;
    int row_bottom_ = INT32_MAX;
    std::vector<uint32_t> rgb_;
    std::vector<int> alpha_;
};

// One finished picture; name is the stem shared by its .png and .txt files.
struct skin_image {
    std::string name;
    canvas picture;
    std::string description;
};

// Written 0xRRGGBB without transparency, which canvas::pixels adds in the top byte.
constexpr uint32_t body_light = 0x6A737D;
constexpr uint32_t body_dark = 0x2B3036;
constexpr uint32_t rim = 0x16191C;
constexpr uint32_t accent = 0xF0A030;
constexpr uint32_t line_grey = 0xB4BCC4;

// A knob of size s with its pointer at angle a (radians, clockwise from straight up).
void draw_knob(canvas& c, int oy, int s, double a) {
    c.rows(oy, oy + s);
    const double m = s / 2.0;
    // The margin leaves room for the shadow: its lowest point is m + 1.2 + r = s - 0.3, just
    // inside the frame.
    const double r = m - 1.5;
    c.paint(disc(m + 0.8, m + 1.2, r), solid(0x000000), 90, 0, oy);
    c.paint(disc(m, m, r), vertical(body_light, body_dark, 0, s), 255, 0, oy);
    c.paint(ring(m, m, r - 1.2, r), solid(rim), 255, 0, oy);
    // The gradient runs the other way round from the body's, which makes the cap look hollow.
    c.paint(disc(m, m, r * 0.62), vertical(body_dark, body_light, 0, s), 255, 0, oy);
    const double inner = r * 0.25, outer = r * 0.85;
    // Rows grow downwards, hence minus the cosine: angle 0 points up and growing angles turn
    // clockwise. The half width is 1.5 pixels at size 24 and never below 1.
    c.paint(stroke(m + std::sin(a) * inner, m - std::cos(a) * inner, m + std::sin(a) * outer,
                   m - std::cos(a) * outer, std::max(1.0, s / 16.0)),
            solid(accent), 255, 0, oy);
}

skin_image knob(const std::string& name, int s, int frames) {
    canvas c(s, s * frames);
    for (int i = 0; i < frames; ++i)
        draw_knob(c, i * s, s, (-135.0 + 270.0 * i / (frames - 1)) * std::numbers::pi / 180.0);
    return {name, c,
            "type knob\nframe_size " + std::to_string(s) + " " + std::to_string(s) +
                "\nmouse_response vertical\n"};
}

skin_image rotary_switch() {
    const int s = 32, frames = 36;
    canvas c(s, s * frames);
    // Frame i points at i / frames of a full turn, clockwise from the right.
    for (int i = 0; i < frames; ++i)
        draw_knob(c, i * s, s, std::numbers::pi / 2 + 2 * std::numbers::pi * i / frames);
    return {"switch_rotary", c, "type knob\nframe_size 32 32\nmouse_response rotary\n"};
}

// The track takes the first 100 pixels along the slider and the handle is stored in the 12 after
// it, outside the frame. The description names the two parts through frame_size and handle_rect,
// so these texts must change together with the constants.
skin_image slider(bool vertical_slider) {
    const int length = 100, across = 20, handle = 12;
    canvas c(vertical_slider ? across : length + handle, vertical_slider ? length + handle : across);
    // Drawn upright, then placed by swapping the axes for the horizontal one.
    auto place = [&](double l, double t, double r, double b) {
        return vertical_slider ? std::array<double, 4>{l, t, r, b} : std::array<double, 4>{t, l, b, r};
    };
    for (int k = 0; k <= 10; ++k) {
        // The marks run from 6 to 94, where the middle of the 12-pixel handle lies at the two ends
        // of its travel of 100 - 12 = 88; handle_range states the same 88.
        const double at = 6 + 8.8 * k;
        const auto tick = place(2, at - 0.5, 6, at + 0.5);
        const auto tick2 = place(14, at - 0.5, 18, at + 0.5);
        c.paint(box(tick[0], tick[1], tick[2], tick[3]), solid(0x8A939C));
        c.paint(box(tick2[0], tick2[1], tick2[2], tick2[3]), solid(0x8A939C));
    }
    const auto slot = place(8, 4, 12, 96);
    c.paint(rounded_box(slot[0], slot[1], slot[2], slot[3], 2), solid(0x101215));
    const auto knob_box = place(1, length + 0.5, 19, length + handle - 0.5);
    const auto grip = place(3, length + 5.5, 17, length + 6.5);
    // vertical() shades by row only, so the horizontal slider needs its own function over x. Its
    // 100 and 12 repeat length and handle.
    const colour_fn shade =
        vertical_slider
            ? vertical(0xC8CED4, 0x5A626A, length, length + handle)
            : colour_fn([](int x, int) { return mix(0xC8CED4, 0x5A626A, std::clamp(x - 100, 0, 12), 12); });
    c.paint(rounded_box(knob_box[0], knob_box[1], knob_box[2], knob_box[3], 2.5), shade);
    c.paint(box(grip[0], grip[1], grip[2], grip[3]), solid(accent));
    const std::string handle_rect = vertical_slider ? "0 100 20 112" : "100 0 112 20";
    return {vertical_slider ? "vslider_med" : "hslider_med", c,
            std::string("type slider\nframe_size ") + (vertical_slider ? "20 100" : "100 20") +
                "\nhandle_rect " + handle_rect + "\nhandle_range 0 88\nmouse_response " +
                (vertical_slider ? "vertical" : "horizontal") + "\n"};
}

// A two-frame push button, released then pressed.
skin_image button(const std::string& name, int w, int h) {
    canvas c(w, h * 2);
    for (int f = 0; f < 2; ++f) {
        const int oy = f * h;
        c.rows(oy, oy + h);
        c.paint(rounded_box(0.5, 0.5, w - 0.5, h - 0.5, 3), solid(rim), 255, 0, oy);
        // Inset by one pixel all round, which leaves the box beneath visible as the rim. The
        // pressed frame has its dark end on top, so the button looks pushed in.
        c.paint(rounded_box(1.5, 1.5, w - 1.5, h - 1.5, 2),
                f == 0 ? vertical(0x8C959E, 0x3C434A, 0, h) : vertical(0x3C434A, 0x5A626A, 0, h), 255, 0, oy);
        const double m = h / 2.0;
        c.paint(disc(w / 2.0, m, std::min(w, h) / 6.0), solid(f == 0 ? 0x4A3A20 : accent), 255, 0, oy);
    }
    return {name, c,
            "type animated\nframe_size " + std::to_string(w) + " " + std::to_string(h) +
                "\nmouse_response click\n"};
}

skin_image led() {
    const int s = 12;
    canvas c(s, s * 2);
    for (int f = 0; f < 2; ++f) {
        const int oy = f * s;
        c.rows(oy, oy + s);
        c.paint(disc(6, 6, 5.5), solid(rim), 255, 0, oy);
        c.paint(disc(6, 6, 4.5),
                f == 0 ? vertical(0x5A1A14, 0x300C08, 0, s) : vertical(0xFF6A50, 0xD02010, 0, s), 255, 0, oy);
        // The highlight is drawn in both frames, faint at opacity 40 when off and strong at 170
        // when lit.
        c.paint(disc(4.6, 4.4, 1.6), solid(0xFFFFFF), f == 0 ? 40 : 170, 0, oy);
    }
    return {"led", c, "type animated\nframe_size 12 12\nmouse_response click\n"};
}

// Frame 0 shows all segments lit, frame 1 the same segments dimmed.
skin_image bar_graph() {
    const int w = 10, h = 60, pitch = 6, segments = h / pitch;
    canvas c(w, h * 2);
    for (int f = 0; f < 2; ++f) {
        c.paint(box(0, 0, w, h), solid(0x0A0B0C), 255, 0, f * h);
        for (int k = 0; k < segments; ++k) {
            // Segments count from the bottom: 0 to 5 are green, 6 and 7 yellow, 8 and 9 red.
            const uint32_t lit = k < 6 ? 0x40D040 : k < 8 ? 0xE0D030 : 0xF04030;
            const int bottom = h - pitch * k;
            // Each segment fills five of its six rows and leaves the top one as a gap: segment 0
            // covers rows 55 to 59. Dimming goes three quarters of the way to the background,
            // turning 0x40D040 into 0x183D19.
            c.paint(box(1, bottom - pitch + 1, w - 1, bottom), solid(f == 0 ? lit : mix(lit, 0x0A0B0C, 3, 4)),
                    255, 0, f * h);
        }
    }
    return {"bar_graph1", c, "type bargraph\nframe_size 10 60\nsegment_count 9\nhandle_range 1 6\n"};
}

// Two frames: released and pressed, with a marker drawn by mark.
skin_image small_button(const std::string& name, const std::function<shape()>& mark) {
    const int s = 14;
    canvas c(s, s * 2);
    for (int f = 0; f < 2; ++f) {
        const int oy = f * s;
        c.rows(oy, oy + s);
        c.paint(rounded_box(0.5, 0.5, s - 0.5, s - 0.5, 2.5), solid(rim), 255, 0, oy);
        c.paint(rounded_box(1.5, 1.5, s - 1.5, s - 1.5, 1.5),
                f == 0 ? vertical(0x7A838C, 0x3C434A, 0, s) : vertical(0x3C434A, 0x5A626A, 0, s), 255, 0, oy);
        c.paint(mark(), solid(f == 0 ? 0xE8ECF0 : accent), 255, 0, oy);
    }
    return {name, c, "type animated\nframe_size 14 14\nmouse_response click\n"};
}

// The group frame: four corners in the top-left 13 x 13 block, a horizontal line below it and a
// vertical line right of it, each 2 pixels thick (see the panel group box's drawing).
skin_image lines() {
    const int fw = 13, t = 2, w = fw + t;
    canvas c(w, w);
    const double r = 6, inner = r - t;
    // Cuts one quarter out of a full ring by limiting it to the 6 x 6 square at (l, top). The four
    // calls leave column 6 and row 6 of the block empty, so the quarters do not touch.
    auto corner = [&](double cx, double cy, double l, double top) {
        const shape arc = ring(cx, cy, inner, r);
        c.paint(
            [=](int64_t x, int64_t y) {
                return x >= px(l) && x < px(l + 6) && y >= px(top) && y < px(top + 6) && arc(x, y);
            },
            solid(line_grey));
    };
    corner(6, 6, 0, 0);
    corner(7, 6, 7, 0);
    corner(6, 7, 0, 7);
    corner(7, 7, 7, 7);
    // The lines lie outside the 13 x 13 block, in the two extra rows and columns of the 15 x 15
    // picture.
    c.paint(rounded_box(0.2, fw, fw - 0.2, fw + t, 1), solid(line_grey));
    c.paint(box(fw, 0, fw + t, fw), solid(line_grey));
    // There is no type line, so the parser leaves the kind at its default.
    return {"lines", c, "frame_size 13 13\nsegment_count 3\n"};
}

skin_image background() {
    const int s = 64;
    canvas c(s, s);
    c.paint(box(0, 0, s, s), [](int x, int y) {
        // A faint fixed grain that tiles seamlessly.
        const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
        // Gives a brightness step from 0 to 4 that depends on the position alone, so each run
        // draws the same grain. It is added equally to the three channels, and the largest result,
        // 0x32373C, is far from carrying into a neighbour. The unsigned products may wrap, which
        // is well defined.
        const uint32_t v = (h >> 7) % 5;
        return 0x2E3338u + v * 0x010101u;
    });
    // The first description line is a remark that the parser drops. No frame size is given, so a
    // loader takes the whole 64 x 64 picture as its frame.
    return {"background", c, "; repeated behind the whole panel\ntiled true\n"};
}

// Everything between the raw string's delimiters goes into global.txt as it stands, the leading
// remark included. Byte order is reversed against the drawing colours above: #30A0F0 is accent and
// #C4BCB4 is line_grey, so a change to one of those needs its mirror image here.
const char* const styles =
    R"(; Text styles of the default skin. Colours are 0xBBGGRR (red in the lowest byte).
FONT_CATEGORY normal
font-family "DejaVu Sans", "Liberation Sans"
font-size 12
font-color #F0F0F0

FONT_CATEGORY "Heading 1"
font-family "DejaVu Sans", "Liberation Sans"
font-size 20
font-weight bold
font-color #FFFFFF

FONT_CATEGORY "Heading 2"
font-family "DejaVu Sans", "Liberation Sans"
font-size 16
font-weight bold
font-color #FFFFFF

FONT_CATEGORY "Heading 3"
font-family "DejaVu Sans", "Liberation Sans"
font-size 14
font-weight bold
font-color #E0E0E0

FONT_CATEGORY "User 1"
font-family "DejaVu Serif", "Liberation Serif"
font-size 12
font-style italic
font-color #E0E0E0

FONT_CATEGORY "User 2"
font-family "DejaVu Sans", "Liberation Sans"
font-size 12
font-color #30A0F0

FONT_CATEGORY "User 3"
font-family "DejaVu Sans Mono", "Liberation Mono"
font-size 12
font-color #80FF80

FONT_CATEGORY control_label
font-family "DejaVu Sans", "Liberation Sans"
font-size 11
font-color #E8E8E8

FONT_CATEGORY control_edit
font-family "DejaVu Sans", "Liberation Sans"
font-size 11
font-color #000000
background-color #FFFFFF

FONT_CATEGORY panel_group
font-family "DejaVu Sans", "Liberation Sans"
font-size 11
font-weight bold
font-color #C4BCB4

FONT_CATEGORY module_title
font-family "DejaVu Sans", "Liberation Sans"
font-size 11
font-weight bold
font-color #000000

FONT_CATEGORY plug
font-family "DejaVu Sans", "Liberation Sans"
font-size 10
font-color #000000

FONT_CATEGORY tty
font-family "DejaVu Sans Mono", "Liberation Mono"
font-size 11
font-color #40FF40

FONT_CATEGORY sdk
font-family "DejaVu Sans", "Liberation Sans"
font-size 11
font-color #F0F0F0

FONT_CATEGORY selector_text
font-family "DejaVu Sans", "Liberation Sans"
font-size 11
font-color #F0F0F0

FONT_CATEGORY switch_label
font-family "DejaVu Sans", "Liberation Sans"
font-size 10
font-color #E8E8E8
)";

} // namespace

// The names are the contract with whoever loads the skin: picture and text must share a stem, as
// CAnimBitmap::LoadFromFile looks for the text under the picture's name. The 14 pictures and the
// style text make 29 files, all held in memory.
std::vector<default_skin_file> make_default_skin() {
    std::vector<skin_image> images;
    // Size first, then the number of frames: 24 pixels with 32 frames makes a strip 24 x 768.
    images.push_back(knob("knob_sm", 24, 32));
    images.push_back(knob("knob_med", 36, 48));
    images.push_back(rotary_switch());
    images.push_back(slider(true));
    images.push_back(slider(false));
    images.push_back(button("button", 32, 20));
    images.push_back(button("button_sm", 16, 16));
    images.push_back(led());
    images.push_back(bar_graph());
    // The corners are in pixels of the button's frame, with the tip given first.
    images.push_back(small_button("arrow_left", [] { return triangle(4.5, 7, 9.5, 3.5, 9.5, 10.5); }));
    images.push_back(small_button("arrow_right", [] { return triangle(9.5, 7, 4.5, 3.5, 4.5, 10.5); }));
    images.push_back(small_button("drop_down", [] { return triangle(3.5, 5, 10.5, 5, 7, 9.5); }));
    images.push_back(lines());
    images.push_back(background());

    std::vector<default_skin_file> files;
    for (const skin_image& i : images) {
        files.push_back(
            {i.name + ".png", encode_png(i.picture.width(), i.picture.height(), i.picture.pixels())});
        files.push_back({i.name + ".txt", std::vector<uint8_t>(i.description.begin(), i.description.end())});
    }
    const std::string text = styles;
    files.push_back({"global.txt", std::vector<uint8_t>(text.begin(), text.end())});
    return files;
}

// Stops at the first file that cannot be written and returns false; the files written before it
// stay in the folder. Existing files of the same names are overwritten.
bool write_default_skin(const std::string& folder) {
    std::error_code ec;
    // The error code is not examined: if the folder could not be made, opening the first file
    // fails and reports it.
    std::filesystem::create_directories(folder, ec);
    for (const default_skin_file& f : make_default_skin()) {
        const std::string path = (std::filesystem::path(folder) / f.name).string();
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) return false;
        const bool ok = std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) == f.bytes.size();
        // fclose comes first in the condition so that the file is closed even after a short write.
        // Its result counts too, because buffered bytes may reach the disk only then and fail
        // there.
        if (std::fclose(out) != 0 || !ok) return false;
    }
    return true;
}

} // namespace kv

// Aliased drawing, raster operations, brushes, clipping and anti-aliased paths of the device
// context, checked pixel by pixel against expectations computed here.

#include "platform/gui/device_context.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace kv::platform {
namespace {

// Doubles as the mask of the 24 colour bits: XOR with it inverts a pixel and leaves the top byte
// alone.
constexpr uint32_t white = 0xFFFFFF;
using Pixels = std::set<std::pair<int, int>>;

class DeviceContextTest : public test::GuiTest {};

// Collects the pixels that differ from the background, so anything painted in the background
// colour itself goes unseen.
Pixels changed(const Surface& s, uint32_t background) {
    Pixels out;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (s.at(x, y) != background) out.insert({x, y});
    return out;
}

// A surface where every pixel differs, so that a wrong pixel or a missed inversion shows.
Surface gradient(int w, int h) {
    // The column goes into red, the row into green and their XOR into blue: (2, 3) becomes
    // 0x0E2101. Red stays within its byte up to column 36 and green up to row 23, which covers the
    // sizes used here.
    Surface s(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.at(x, y) = static_cast<uint32_t>((x * 7) << 16 | (y * 11) << 8 | (x ^ y));
    return s;
}

TEST_F(DeviceContextTest, LinesLeaveOutTheirLastPixel) {
    struct Case {
        const char* name;
        Point from, to;
        Pixels expected;
        // The default covers the whole surface. Right and bottom edges are exclusive, so cases
        // that don't test clipping can leave it out.
        Rect clip = {0, 0, 10, 10};
    };
    // The shallow case fixes the rounding: at x = 1 the exact height is 0.5 and at x = 3 it is
    // 1.5, and both stay on the row nearer the start. In the clipped cases the pixels must be the
    // same ones the unclipped line would have hit.
    const Case cases[] = {
        {"right", {2, 2}, {6, 2}, {{2, 2}, {3, 2}, {4, 2}, {5, 2}}},
        {"left", {6, 2}, {2, 2}, {{6, 2}, {5, 2}, {4, 2}, {3, 2}}},
        {"down", {3, 1}, {3, 4}, {{3, 1}, {3, 2}, {3, 3}}},
        {"up", {4, 5}, {4, 1}, {{4, 5}, {4, 4}, {4, 3}, {4, 2}}},
        {"diagonal", {1, 1}, {4, 4}, {{1, 1}, {2, 2}, {3, 3}}},
        {"shallow", {0, 0}, {4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"a point", {5, 5}, {5, 5}, {}},
        // Only the pixels inside the clip, whichever way the line runs and wherever it starts.
        {"right, clipped", {2, 2}, {6, 2}, {{3, 2}, {4, 2}}, {3, 0, 5, 10}},
        {"left, clipped at its first pixel", {6, 2}, {2, 2}, {{3, 2}, {4, 2}, {5, 2}}, {3, 0, 6, 10}},
        {"up, clipped", {4, 8}, {4, 0}, {{4, 3}, {4, 4}}, {0, 3, 10, 5}},
        {"down beside the clip", {2, 0}, {2, 9}, {}, {3, 0, 10, 10}},
        {"across from outside the surface",
         {-20, 7},
         {30, 7},
         {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {7, 7}, {8, 7}, {9, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s(10, 10, white);
        DeviceContext dc(s);
        dc.PushClip(c.clip);
        dc.SelectPen({PenStyle::solid, 1, 0});
        dc.MoveTo(c.from.x, c.from.y);
        dc.LineTo(c.to.x, c.to.y);
        EXPECT_EQ(changed(s, white), c.expected);
        // The position moves to the end point although that pixel is not drawn, even when the clip
        // hides the whole line. The next LineTo then starts there, leaving neither a gap nor a
        // pixel drawn twice.
        EXPECT_EQ(dc.GetCurrentPosition(), c.to);
    }
}

TEST_F(DeviceContextTest, XorPolylineInvertsEachJointOnce) {
    Surface s(8, 8, white);
    DeviceContext dc(s);
    dc.SelectPen({PenStyle::solid, 1, 0xFFFFFF});
    dc.SetROP2(RasterOp::xor_pen);
    // The first point is repeated to close the ring. Each side spans five pixels but draws four,
    // because its last one belongs to the next side: 4 x 4 = 16.
    const Point square[] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}, {1, 1}};
    dc.Polyline(square);
    // Sixteen ring pixels, each inverted exactly once: a pixel hit twice would be white again.
    EXPECT_EQ(test::count_not(s, white), 16);
    // A white pen XORed onto white gives 0, so a single hit leaves black.
    for (const auto& [x, y] : changed(s, white)) EXPECT_EQ(s.at(x, y), 0u);
}

TEST_F(DeviceContextTest, DottedPenFollowsItsRuns) {
    Surface s(12, 1, white);
    DeviceContext dc(s);
    dc.SelectPen({PenStyle::dot, 1, 0});
    dc.MoveTo(0, 0);
    dc.LineTo(12, 0);
    // The pattern is three pixels on and three off, and 12 pixels hold two full periods.
    EXPECT_EQ(changed(s, white), (Pixels{{0, 0}, {1, 0}, {2, 0}, {6, 0}, {7, 0}, {8, 0}}));
}

TEST_F(DeviceContextTest, RectanglesKeepInsideTheirRightAndBottomEdges) {
    const uint32_t red = 0xFF0000; // surface pixel of the brush below
    struct Case {
        const char* name;
        PenStyle pen;
        Point origin;
    };
    for (const Case& c : {Case{"outlined", PenStyle::solid, {0, 0}},
                          Case{"outlined, moved viewport", PenStyle::solid, {3, 2}},
                          Case{"null pen", PenStyle::null, {0, 0}}}) {
        SCOPED_TRACE(c.name);
        Surface s(16, 12, white);
        DeviceContext dc(s);
        // The origin is added to logical coordinates: with (3, 2) the corner (2, 2) lands on
        // device pixel (5, 4).
        dc.SetViewportOrg(c.origin);
        dc.SelectPen({c.pen, 1, 0});
        dc.SelectBrush(Brush::solid(rgb(255, 0, 0)));
        dc.Rectangle(2, 2, 8, 7);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Goes back from device to logical coordinates, so one set of conditions serves
                // every origin.
                const int lx = x - c.origin.x, ly = y - c.origin.y;
                uint32_t expected = white;
                if (c.pen == PenStyle::null) {
                    // Without an outline the fill ends one pixel earlier on the right and at the
                    // bottom. It covers columns 2 to 6 and rows 2 to 5, 20 pixels against 30 for
                    // the outlined rectangle.
                    if (lx >= 2 && lx < 7 && ly >= 2 && ly < 6) expected = red;
                } else if (lx >= 2 && lx < 8 && ly >= 2 && ly < 7) {
                    // The outline lies inside the rectangle, on columns 2 and 7 and rows 2 and 6,
                    // and the brush fills what is left.
                    expected = (lx == 2 || lx == 7 || ly == 2 || ly == 6) ? 0u : red;
                }
                // A fatal check stops at the first wrong pixel instead of reporting nearly every
                // one after it.
                ASSERT_EQ(s.at(x, y), expected) << "at " << x << ", " << y;
            }
        }
    }
}

TEST_F(DeviceContextTest, ClipStackNarrowsAndRestores) {
    Surface s(20, 20, white);
    DeviceContext dc(s);
    dc.SetViewportOrg({5, 5});
    // The clip box is given in logical coordinates: a 20 x 20 surface with its origin at 5 runs
    // from -5 to 15.
    EXPECT_EQ(dc.GetClipBox(), (Rect{-5, -5, 15, 15}));
    dc.PushClip({0, 0, 10, 10});
    dc.PushClip({5, -3, 20, 3});
    // A pushed clip can only narrow the one below it: {0, 0, 10, 10} and {5, -3, 20, 3} share {5,
    // 0, 10, 3}.
    EXPECT_EQ(dc.GetClipBox(), (Rect{5, 0, 10, 3}));
    dc.FillSolidRect({-100, -100, 100, 100}, 0);
    // The fill is far larger than the surface, so the count is exactly the clip's area, 5 x 3.
    EXPECT_EQ(test::count_not(s, white), 15);
    // The probes use device coordinates: (10, 5) is logical (5, 0), the first pixel inside; (14,
    // 7) is (9, 2), the last one; (15, 7) is already past the right edge.
    EXPECT_EQ(s.at(10, 5), 0u);
    EXPECT_EQ(s.at(14, 7), 0u);
    EXPECT_EQ(s.at(15, 7), white);
    dc.PopClip();
    EXPECT_EQ(dc.GetClipBox(), (Rect{0, 0, 10, 10}));
    dc.PopClip();
    dc.PopClip(); // one too many: harmless
    EXPECT_EQ(dc.GetClipBox(), (Rect{-5, -5, 15, 15}));
    dc.PushClip({0, 0, 1, 1});
    // Drops every pushed clip at once and leaves the viewport origin as it was.
    dc.ResetClip();
    EXPECT_EQ(dc.GetClipBox(), (Rect{-5, -5, 15, 15}));
}

TEST_F(DeviceContextTest, XorPatternFillRemovesItselfWhenDrawnTwice) {
    // The edit-mode ring: alternating rows 0x11 and 0x44, null pen, white background, black text.
    const std::array<uint8_t, 8> rows = {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44};
    const Surface before = gradient(24, 20);
    for (Point origin : {Point{0, 0}, Point{3, 5}}) {
        SCOPED_TRACE(origin.x);
        Surface s = before;
        DeviceContext dc(s);
        dc.SetViewportOrg(origin);
        dc.SelectPen({PenStyle::null});
        dc.SelectBrush(Brush::pattern8x8(rows));
        // Set bits of the pattern take the background colour and clear bits the text colour. With
        // white and black under XOR, set bits invert the pixel and clear bits leave it unchanged.
        dc.SetBkColor(rgb(255, 255, 255));
        dc.SetTextColor(0);
        dc.SetROP2(RasterOp::xor_pen);
        // The null pen gives up the last column and row, so 25 and 9 are needed to cover 24
        // columns and 8 rows. Subtracting the origin keeps the device area the same in both runs.
        dc.Rectangle(-origin.x, -origin.y, 25 - origin.x, 9 - origin.y); // device rows 0 to 7
        // The highest bit is the leftmost pixel: 0x11 sets columns 3 and 7 of each group of eight,
        // and 0x44 sets columns 1 and 5.
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 24; ++x) {
                // The pattern sits on device pixels, whatever the viewport.
                const bool set = y < 8 && (rows[y & 7] >> (7 - (x & 7)) & 1);
                ASSERT_EQ(s.at(x, y), set ? before.at(x, y) ^ white : before.at(x, y)) << x << ", " << y;
            }
        }
        dc.Rectangle(-origin.x, -origin.y, 25 - origin.x, 9 - origin.y);
        // XOR with the same value twice gives back the original, which is how such a ring is
        // erased without storing what was under it.
        EXPECT_EQ(s, before);
    }
}

TEST_F(DeviceContextTest, FocusRectangleIsDottedAndSelfInverse) {
    const Surface before = gradient(12, 10);
    Surface s = before;
    DeviceContext dc(s);
    // Right and bottom are exclusive, so the frame runs along columns 1 and 8 and rows 2 and 7. Of
    // those pixels only the ones with an even x + y are inverted: the corner (1, 2) is skipped and
    // (2, 2) is not.
    dc.DrawFocusRect({1, 2, 9, 8});
    Pixels expected;
    for (int y = 2; y < 8; ++y)
        for (int x = 1; x < 9; ++x)
            if ((x == 1 || x == 8 || y == 2 || y == 7) && (x + y) % 2 == 0) expected.insert({x, y});
    Pixels inverted;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // An inverted pixel always differs from its old value, so an equal one was not
            // touched.
            if (s.at(x, y) == before.at(x, y)) continue;
            EXPECT_EQ(s.at(x, y), before.at(x, y) ^ white);
            inverted.insert({x, y});
        }
    EXPECT_EQ(inverted, expected);
    dc.DrawFocusRect({1, 2, 9, 8});
    EXPECT_EQ(s, before);
}

// Every style repeats every eight pixels in both directions. The two diagonals differ in
// direction: fdiagonal falls to the right, where x equals y, and bdiagonal rises, where x + y is
// 7.
TEST_F(DeviceContextTest, HatchBrushesDrawLinesAndBackgroundByMode) {
    struct Case {
        HatchStyle style;
        std::function<bool(int, int)> line;
    };
    const Case cases[] = {
        {HatchStyle::horizontal, [](int, int y) { return y % 8 == 0; }},
        {HatchStyle::vertical, [](int x, int) { return x % 8 == 0; }},
        {HatchStyle::fdiagonal, [](int x, int y) { return x % 8 == y % 8; }},
        {HatchStyle::bdiagonal, [](int x, int y) { return x % 8 + y % 8 == 7; }},
        {HatchStyle::cross, [](int x, int y) { return x % 8 == 0 || y % 8 == 0; }},
        {HatchStyle::diagcross, [](int x, int y) { return x % 8 == y % 8 || x % 8 + y % 8 == 7; }},
    };
    for (const Case& c : cases) {
        for (BkMode mode : {BkMode::opaque, BkMode::transparent}) {
            SCOPED_TRACE(static_cast<int>(c.style) * 10 + static_cast<int>(mode));
            // This colour is neither the line nor the background colour, so in transparent mode it
            // shows that the gaps were left alone.
            Surface s(16, 16, 0x123456);
            DeviceContext dc(s);
            dc.SetBkMode(mode);
            dc.SetBkColor(rgb(0, 0, 255));
            dc.FillRect({0, 0, 16, 16}, Brush::hatched(c.style, rgb(0, 255, 0)));
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    // Colours built with rgb() appear in the surface as 0xRRGGBB, so green lines
                    // read 0x00FF00 and the blue background 0x0000FF.
                    const uint32_t expected =
                        c.line(x, y) ? 0x00FF00u : (mode == BkMode::opaque ? 0x0000FFu : 0x123456u);
                    ASSERT_EQ(s.at(x, y), expected) << x << ", " << y;
                }
        }
    }
}

TEST_F(DeviceContextTest, NotOperationInvertsEveryCoveredPixelOnce) {
    const Surface before = gradient(12, 12);
    Surface s = before;
    DeviceContext dc(s);
    dc.SetROP2(RasterOp::not_dest);
    // Outline and interior must not overlap: a pixel drawn by both would be inverted twice and
    // look untouched.
    dc.Rectangle(2, 3, 9, 10);
    // The arguments are a position and a size, not two corners. The blit has its own operation,
    // and the inverting drawing mode still selected must not act on top of it.
    dc.PatBlt(0, 0, 2, 2, BlitOp::dst_invert);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = (x >= 2 && x < 9 && y >= 3 && y < 10) || (x < 2 && y < 2);
            // The complement also sets the top byte, so the mask brings it back to zero.
            ASSERT_EQ(s.at(x, y), inside ? ~before.at(x, y) & white : before.at(x, y)) << x << ", " << y;
        }
}

TEST_F(DeviceContextTest, BlitsCombineClipAndCopyOverlaps) {
    const Surface source = gradient(6, 6);
    struct Case {
        BlitOp op;
        std::function<uint32_t(uint32_t, uint32_t)> f;
    };
    const Case cases[] = {
        {BlitOp::src_copy, [](uint32_t d, uint32_t s) { return (void)d, s; }},
        {BlitOp::src_invert, [](uint32_t d, uint32_t s) { return d ^ s; }},
        {BlitOp::src_and, [](uint32_t d, uint32_t s) { return d & s; }},
        {BlitOp::src_paint, [](uint32_t d, uint32_t s) { return d | s; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        // A mix of set and clear bits in every channel, so that copying, XOR, AND and OR lead to
        // different results.
        const Surface before(10, 10, 0x5A5A5A);
        Surface s = before;
        DeviceContext dc(s);
        // The origin moves the blit target from logical (3, 1) to device (4, 2).
        dc.SetViewportOrg({1, 1});
        dc.PushClip({0, 0, 100, 6});
        // From source (2, 2) only 4 x 4 pixels exist; the clip cuts the rows below device row 7.
        dc.BitBlt(3, 1, 8, 8, source, 2, 2, c.op);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                // Maps a device pixel back to its source pixel. The source ends at 6, so only
                // device columns 4 to 7 and rows 2 to 5 are written and the rest of the 8 x 8
                // request is ignored.
                const int sx = x - 4 + 2, sy = y - 2 + 2;
                const bool copied = sx < 6 && sy < 6 && x >= 4 && y >= 2 && y < 7;
                ASSERT_EQ(s.at(x, y), copied ? c.f(before.at(x, y), source.at(sx, sy)) : before.at(x, y))
                    << x << ", " << y;
            }
    }
    // Scrolling a surface within itself copies what was there before the call.
    Surface s = gradient(8, 3);
    const Surface before = s;
    DeviceContext dc(s);
    // Source and target are the same surface, one column apart. A plain left-to-right copy would
    // read pixels it had just written and spread column 0 over the whole row.
    dc.BitBlt(1, 0, 7, 3, dc, 0, 0);
    // Starts at column 1 because column 0 is not part of the target.
    for (int y = 0; y < 3; ++y)
        for (int x = 1; x < 8; ++x) EXPECT_EQ(s.at(x, y), before.at(x - 1, y));
}

TEST_F(DeviceContextTest, AntiAliasedPathsBlendAndKeepTheTopByteClear) {
    Surface s(64, 40, white);
    DeviceContext dc(s);
    // A one-pixel line along the middle of row 10 covers that row fully and nothing else.
    const PointF line[] = {{2, 10.5f}, {30, 10.5f}};
    dc.DrawPath(line, false, {0, 255, 1.0f});
    // Stays clear of both ends of the line, so only its full-width middle is checked.
    for (int x = 4; x < 28; ++x) {
        EXPECT_EQ(s.at(x, 10), 0u) << x;
        EXPECT_EQ(s.at(x, 9), white) << x;
        EXPECT_EQ(s.at(x, 11), white) << x;
    }
    // Alpha 128 over white lands half way.
    const PointF faint[] = {{2, 20.5f}, {30, 20.5f}};
    dc.DrawPath(faint, false, {0, 128, 1.0f});
    const uint32_t p = s.at(15, 20);
    // White seen through alpha 128 keeps 255 x (1 - 128 / 255) = 127. The tolerance leaves room
    // for rounding in the blend.
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 127, 2);
    // Multiplying by 0x101 doubles the blue byte, so 0x7F becomes 0x7F7F. Red and green must match
    // it, which means the blend is a pure grey.
    EXPECT_EQ(p >> 8 & 0xFFFF, (p & 0xFF) * 0x101);
    // The other tests compare whole pixels with 0xRRGGBB values, so blending must not leave
    // coverage or alpha in the top byte.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(s.at(x, y) >> 24, 0u) << x << ", " << y;
}

TEST_F(DeviceContextTest, ArrowCapsDrawAHeadPointingAwayFromTheLine) {
    // The flat cap is the control: it shows that the probed pixels are painted by the arrow head
    // and not by the line itself.
    for (LineCap cap : {LineCap::flat, LineCap::arrow}) {
        SCOPED_TRACE(static_cast<int>(cap));
        Surface s(80, 40, white);
        DeviceContext dc(s);
        // With width 2 the line covers heights 19.5 to 21.5, so rows 18 and 22 lie outside it.
        const PointF wire[] = {{20.5f, 20.5f}, {60.5f, 20.5f}};
        PathPen pen{0, 255, 2.0f};
        // Only the start gets a cap, so the head sits at the first point of the path.
        pen.start_cap = cap;
        dc.DrawPath(wire, false, pen);
        // The wings end 6 pixels behind the tip (20.5) and 2 to either side.
        const bool wing_up = s.at(25, 18) != white, wing_down = s.at(25, 22) != white;
        EXPECT_EQ(wing_up, cap == LineCap::arrow);
        EXPECT_EQ(wing_down, cap == LineCap::arrow);
        EXPECT_EQ(s.at(15, 20), white); // nothing beyond the tip
        EXPECT_EQ(s.at(55, 18), white); // the far end has no head
    }
}

TEST_F(DeviceContextTest, SizeGripFillsOnlyItsRectangle) {
    Surface s(20, 20, white);
    DeviceContext dc(s);
    dc.DrawSizeGrip({8, 7, 18, 17});
    const Pixels painted = changed(s, white);
    // Also holds when nothing was painted, which is why the two fixed pixels below are needed.
    for (const auto& [x, y] : painted) EXPECT_TRUE(x >= 8 && x < 18 && y >= 7 && y < 17) << x << ", " << y;
    // System colours have to go through to_pixel before they can be compared with the contents of
    // a surface.
    EXPECT_EQ(s.at(8, 7), to_pixel(sys_color(SysColor::btn_face)));
    EXPECT_EQ(s.at(17, 15), to_pixel(sys_color(SysColor::btn_shadow)));
}

} // namespace
} // namespace kv::platform

// Fonts and text: face resolution through the pinned font set, the shared font cache, extents
// and where drawn text lands.

#include "platform/gui/device_context.h"
#include "platform/gui/font.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kv::platform {
namespace {

// Both the fill of the test surfaces and the default background of ink(). The two must agree, or
// an untouched surface would count as ink all over.
constexpr uint32_t text_white = 0xFFFFFF;

class TextTest : public test::GuiTest {};

// The smallest rectangle holding every pixel that is not the background; empty when none.
Rect ink(const Surface& s, uint32_t background = text_white) {
    // The start is inside out, with left and top at the far edges and right and bottom at 0, so
    // the first inked pixel sets all four sides. Right and bottom are exclusive: a lone pixel at
    // (3, 4) gives {3, 4, 4, 5}.
    Rect r{s.width(), s.height(), 0, 0};
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (s.at(x, y) != background)
                r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
                     std::max(r.bottom, y + 1)};
    // Without ink the inside-out start value is left over; callers get a plain zero rectangle
    // instead of its odd edges.
    return r.empty() ? Rect{} : r;
}

TEST_F(TextTest, DocumentFacesResolveToMetricCompatibleFaces) {
    const std::pair<const char*, const char*> faces[] = {
        {"Arial", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
        {"Courier New", "Liberation Mono"},
    };
    const std::vector<std::string> families = installed_font_families();
    for (const auto& [asked, resolved] : faces) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(Font::get({asked, -14})->resolved_family(), resolved);
        // A binary search finds a face only in a sorted list, so this also relies on
        // installed_font_families() returning its names in ascending order.
        EXPECT_TRUE(std::binary_search(families.begin(), families.end(), resolved));
    }
}

TEST_F(TextTest, FontsAreSharedPerRequestWithStyleInTheKey) {
    const FontSpec plain{"Arial", -14};
    const auto a = Font::get(plain);
    // This compares the handles, not the looks of the fonts: a second request with an equal spec
    // must return the very same object.
    EXPECT_EQ(Font::get(plain), a);
    FontSpec bold = plain, italic = plain, underline = plain;
    bold.weight = fw_bold;
    italic.italic = true;
    underline.underline = true;
    // Each variant differs from plain in one field. A cache key that left that field out would
    // hand back a, and the spec check catches a handle that belongs to another variant.
    for (const FontSpec& other : {bold, italic, underline}) {
        const auto b = Font::get(other);
        EXPECT_NE(b, a);
        EXPECT_EQ(b->spec(), other);
    }
    const std::string text = "Oscillator Gain";
    // The wider bold text shows that the weight reaches the glyphs and not only the cache key.
    EXPECT_GT(Font::get(bold)->text_extent(text).cx, a->text_extent(text).cx);
}

TEST_F(TextTest, ExtentsAreStableAndAddUp) {
    const auto font = Font::get({"Arial", -12});
    const Size once = font->text_extent("Filter Cutoff 440 Hz");
    // A font made anew (not from the cache) measures the same.
    const Font fresh(FontSpec{"Arial", -12});
    EXPECT_EQ(fresh.text_extent("Filter Cutoff 440 Hz"), once);
    // This holds only while each glyph advances by a whole number of pixels. With an M of 10.4
    // rounded at the end, one would measure 10 and four would measure 42, not 40.
    EXPECT_EQ(font->text_extent("MMMM").cx, 4 * font->text_extent("M").cx);
    EXPECT_EQ(once.cy, font->metrics().height);
    EXPECT_EQ(font->metrics().height, font->metrics().ascent + font->metrics().descent);
    // A cell height asks for the whole line.
    EXPECT_LE(Font::get({"Arial", 16})->metrics().height, 16);
    // With the limit above, a request for 16 may give a line of 14, 15 or 16 pixels, but not a
    // taller one.
    EXPECT_GE(Font::get({"Arial", 16})->metrics().height, 14);
}

TEST_F(TextTest, AlignedTextEndsAtItsAnchor) {
    const std::string text = "Level";
    for (unsigned align : {ta_left, ta_center, ta_right}) {
        SCOPED_TRACE(align);
        Surface s(200, 40, text_white);
        DeviceContext dc(s);
        dc.SelectFont(Font::get({"Arial", -14}));
        dc.SetBkMode(BkMode::transparent);
        dc.SetTextAlign(align | ta_baseline);
        dc.TextOut(100, 25, text);
        const Rect r = ink(s);
        const int width = dc.GetTextExtent(text).cx;
        ASSERT_FALSE(r.empty());
        // Bottom is exclusive, so letters standing on the baseline at 25 have their last row at 24
        // and end at 25. The descent is the furthest that ink may reach below.
        EXPECT_LE(r.bottom, 25 + dc.GetTextMetrics().descent);
        EXPECT_GE(r.bottom, 25 - 1); // the baseline sits at 25
        if (align == ta_right) {
            // The pixel of tolerance allows for the small blank margin a glyph keeps inside its
            // advance width.
            EXPECT_NEAR(r.right, 100, 1);
        } else if (align == ta_left) {
            EXPECT_NEAR(r.left, 100, 1);
        } else {
            // The sum of both edges is twice the middle, so an anchor at 100 gives 200 without a
            // halving that would round. A tolerance of 2 here is one pixel of the middle.
            EXPECT_NEAR(r.left + r.right, 200, 2);
        }
        EXPECT_LE(r.width(), width);
    }
}

TEST_F(TextTest, OpaqueTextFillsExactlyItsCell) {
    Surface s(120, 30, text_white);
    DeviceContext dc(s);
    dc.SetBkMode(BkMode::opaque);
    dc.SetBkColor(rgb(0, 0, 255));
    dc.SetTextColor(rgb(255, 255, 0));
    dc.TextOut(10, 5, "Attack");
    const Size extent = dc.GetTextExtent("Attack");
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x) {
            // The cell is half open: it starts at the anchor (10, 5), which is its top left corner
            // here, and ends just before the measured extent.
            const bool in_cell = x >= 10 && x < 10 + extent.cx && y >= 5 && y < 5 + extent.cy;
            if (!in_cell) {
                ASSERT_EQ(s.at(x, y), text_white) << x << ", " << y;
            }
            // Blending the glyph edges must leave the top byte of a pixel at zero, since surfaces
            // are compared as whole 32-bit values.
            ASSERT_EQ(s.at(x, y) >> 24, 0u);
        }
    EXPECT_EQ(s.at(10, 5), 0x0000FFu);
}

TEST_F(TextTest, DrawTextWrapsAlignsAndClipsToItsRectangle) {
    Surface s(200, 120, text_white);
    DeviceContext dc(s);
    dc.SelectFont(Font::get({"Arial", -12}));
    dc.SetBkMode(BkMode::transparent);
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const int line = dc.GetTextMetrics().height;

    // The rectangle starts with no height. Its width of 70 sets where lines break, and dt_calcrect
    // moves the bottom down to fit them.
    Rect measured{10, 10, 80, 10};
    const int height = dc.DrawText(text, measured, dt_wordbreak | dt_calcrect);
    EXPECT_EQ(test::count_not(s, text_white), 0); // measuring draws nothing
    // More than two lines and a multiple of the line height together mean at least three whole
    // lines.
    EXPECT_GT(height, 2 * line);
    EXPECT_EQ(height % line, 0);
    EXPECT_EQ(measured.bottom, 10 + height);
    EXPECT_LE(measured.right, 80);

    // The width is the one measured above, so the text breaks at the same words and the returned
    // height has to match.
    Rect box{10, 10, 80, 10 + height};
    EXPECT_EQ(dc.DrawText(text, box, dt_wordbreak | dt_center), height);
    const Rect drawn = ink(s);
    EXPECT_GE(drawn.left, box.left);
    EXPECT_LE(drawn.right, box.right);
    EXPECT_GT(drawn.bottom, box.bottom - line); // the last line is used

    // A single line in a short box is clipped to it, and right-aligned within it.
    Surface t(200, 40, text_white);
    DeviceContext dt(t);
    dt.SelectFont(Font::get({"Arial", -12}));
    dt.SetBkMode(BkMode::transparent);
    // The box is 40 wide and 6 high, too small for this sentence in both directions. Right
    // alignment pushes the start of the text out past the left edge, and centring leaves rows
    // above and below for the clip to cut.
    Rect narrow{20, 10, 60, 16};
    dt.DrawText(text, narrow, dt_singleline | dt_right | dt_vcenter);
    const Rect clipped = ink(t);
    EXPECT_GE(clipped.left, 20);
    EXPECT_LE(clipped.right, 60);
    EXPECT_GE(clipped.top, 10);
    EXPECT_LE(clipped.bottom, 16);
    EXPECT_NEAR(clipped.right, 60, 1);
}

} // namespace
} // namespace kv::platform

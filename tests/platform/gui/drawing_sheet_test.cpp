// One sheet with every primitive, brush, raster operation, alignment and text style, compared bit
// for bit with the committed picture tests/data/gui/drawing_sheet.png. The other tests check each
// operation against computed pixels; this one catches any change in how the whole looks.
// KV_UPDATE_GOLDEN=1 rewrites the picture after an intended change (look at it before committing).

#include "platform/gui/device_context.h"
#include "platform/gui/image/png.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace kv::platform {
namespace {

class DrawingSheetTest : public test::GuiTest {};

void draw_sheet(DeviceContext& dc) {
    dc.FillSolidRect({0, 0, 320, 240}, sys_color(SysColor::btn_face));

    // Pens: the four one-pixel styles, a wide polyline, each through the copy operation.
    const PenStyle styles[] = {PenStyle::solid, PenStyle::dash, PenStyle::dot, PenStyle::dash_dot};
    for (int i = 0; i < 4; ++i) {
        dc.SelectPen({styles[i], 1, rgb(0, 0, 128)});
        dc.MoveTo(4, 4 + 4 * i);
        dc.LineTo(76, 10 + 4 * i);
    }
    dc.SelectPen({PenStyle::solid, 3, rgb(128, 0, 0)});
    const Point zigzag[] = {{4, 30}, {20, 44}, {36, 30}, {52, 44}, {68, 30}};
    dc.Polyline(zigzag);

    // Rectangles: outlined, null pen, wide frame.
    dc.SelectBrush(Brush::solid(rgb(255, 255, 0)));
    dc.SelectPen({PenStyle::solid, 1, 0});
    dc.Rectangle(84, 4, 104, 24);
    dc.SelectPen({PenStyle::null});
    dc.Rectangle(108, 4, 128, 24);
    dc.SelectPen({PenStyle::solid, 3, rgb(0, 128, 0)});
    dc.Rectangle(132, 4, 156, 24);

    // Hatches, opaque then transparent, and a pattern brush.
    dc.SetBkColor(rgb(255, 255, 255));
    dc.SetTextColor(rgb(0, 0, 0));
    for (int i = 0; i < 6; ++i) {
        dc.SetBkMode(BkMode::opaque);
        dc.FillRect({4 + 18 * i, 50, 20 + 18 * i, 66},
                    Brush::hatched(static_cast<HatchStyle>(i), rgb(0, 0, 255)));
        dc.SetBkMode(BkMode::transparent);
        dc.FillRect({4 + 18 * i, 68, 20 + 18 * i, 84},
                    Brush::hatched(static_cast<HatchStyle>(i), rgb(255, 0, 0)));
    }
    dc.FillRect({112, 50, 156, 84}, Brush::pattern8x8({0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}));

    // Raster operations over a colour band: XOR pen, NOT, pattern invert, the focus rectangle.
    for (int i = 0; i < 8; ++i)
        dc.FillSolidRect({164 + 18 * i, 4, 182 + 18 * i, 84}, rgb(32 * i, 255 - 32 * i, 128));
    dc.SetROP2(RasterOp::xor_pen);
    dc.SelectPen({PenStyle::solid, 1, rgb(255, 255, 255)});
    dc.SelectBrush(Brush::solid(rgb(0, 255, 0)));
    dc.Rectangle(168, 8, 230, 30);
    dc.SetROP2(RasterOp::not_dest);
    dc.Rectangle(236, 8, 300, 30);
    dc.SetROP2(RasterOp::copy_pen);
    dc.SelectBrush(Brush::pattern8x8({0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44}));
    dc.PatBlt(168, 36, 62, 20, BlitOp::pat_invert);
    dc.PatBlt(236, 36, 64, 20, BlitOp::dst_invert);
    dc.DrawFocusRect({168, 60, 230, 80});
    dc.DrawSizeGrip({290, 70, 300, 80});

    // Text: the three alignments on one anchor, wrapped and opaque text, styled fonts.
    dc.SelectPen({PenStyle::solid, 1, rgb(255, 0, 0)});
    dc.MoveTo(80, 90);
    dc.LineTo(80, 140);
    dc.SelectFont(Font::get({"Arial", -12}));
    dc.SetBkMode(BkMode::transparent);
    const unsigned aligns[] = {ta_left, ta_center, ta_right};
    for (int i = 0; i < 3; ++i) {
        dc.SetTextAlign(aligns[i] | ta_baseline);
        dc.TextOut(80, 102 + 14 * i, "Cutoff");
    }
    dc.SetTextAlign(ta_left | ta_top);
    dc.SetBkMode(BkMode::opaque);
    dc.SetBkColor(rgb(0, 0, 128));
    dc.SetTextColor(rgb(255, 255, 255));
    dc.TextOut(4, 146, "Opaque");
    dc.SetBkMode(BkMode::transparent);
    dc.SetTextColor(0);
    Rect wrapped{164, 90, 240, 150};
    dc.DrawText("Word wrapped text, centred in its box", wrapped, dt_wordbreak | dt_center);
    Rect single{244, 90, 316, 110};
    dc.DrawText("Right, centred", single, dt_singleline | dt_right | dt_vcenter);
    FontSpec styled{"Arial", -13};
    styled.weight = fw_bold;
    dc.SelectFont(Font::get(styled));
    dc.TextOut(4, 164, "Bold");
    styled.weight = fw_normal;
    styled.italic = true;
    dc.SelectFont(Font::get(styled));
    dc.TextOut(44, 164, "Italic");
    styled.italic = false;
    styled.underline = true;
    dc.SelectFont(Font::get(styled));
    dc.TextOut(88, 164, "Underline");
    dc.SelectFont(Font::get({"Times New Roman", -14}));
    dc.TextOut(4, 182, "Times New Roman");
    dc.SelectFont(Font::get({"Courier New", -14}));
    dc.TextOut(4, 200, "Courier New");

    // Anti-aliased wires: translucent with round joins, arrow heads at one and both ends.
    const PointF wire[] = {{170, 230}, {200, 170}, {240, 200}, {300, 160}};
    dc.DrawPath(wire, false, {rgb(0, 128, 0), 143, 2.0f, LineJoin::round, LineCap::arrow, LineCap::flat});
    const PointF gui_wire[] = {{170, 160}, {230, 230}};
    dc.DrawPath(gui_wire, false,
                {rgb(0, 0, 255), 255, 3.0f, LineJoin::round, LineCap::arrow, LineCap::arrow});
    const PointF frame[] = {{250, 210}, {310, 210}, {310, 235}, {250, 235}};
    dc.DrawPath(frame, true, {rgb(0, 255, 0), 100, 3.0f});

    // A block copied from the sheet itself, through a moved viewport.
    dc.SetViewportOrg({100, 150});
    dc.BitBlt(20, 50, 40, 30, dc, -96, -146);
}

TEST_F(DrawingSheetTest, MatchesTheCommittedPicture) {
    Surface sheet(320, 240);
    DeviceContext dc(sheet);
    draw_sheet(dc);
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x) ASSERT_EQ(sheet.at(x, y) >> 24, 0u) << x << ", " << y;

    test::expect_golden(sheet, "drawing_sheet.png");
}

} // namespace
} // namespace kv::platform

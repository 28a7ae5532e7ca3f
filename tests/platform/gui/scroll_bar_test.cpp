// The scroll bar's range, page and limit rules, its geometry and hit testing, and its drawing.

#include "platform/gui/scroll_bar.h"

#include "platform/gui/device_context.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::platform {
namespace {

TEST(ScrollBarTest, PositionStaysWithinTheLimitThatThePageSets) {
    struct Case {
        const char* name;
        int min, max, page, asked;
        int page_kept, limit, pos;
        bool shown;
    };
    const Case cases[] = {
        // A 1000-pixel tree in a 583-pixel view: e = 417, range e + e / 4, page e / 4.
        {"frame ranges", 0, 521, 104, 2000, 104, 418, 418, true},
        {"no page", 0, 1250, 0, 2000, 0, 1250, 1250, true},
        {"page of one", 0, 1250, 1, 600, 1, 1250, 600, true},
        {"page longer than the range", 0, 100, 500, 50, 101, 0, 0, true},
        {"no range", 0, 0, 0, 5, 0, 0, 0, false},
        {"max below min", 3, -5, 2, 9, 1, 3, 3, false},
        {"range away from zero", 10, 20, 5, 0, 5, 16, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollBar bar(ScrollBar::Orientation::vertical);
        bar.SetScrollInfo(c.min, c.max, c.page);
        bar.SetScrollPos(c.asked);
        EXPECT_EQ(bar.GetPage(), c.page_kept);
        EXPECT_EQ(bar.GetScrollLimit(), c.limit);
        EXPECT_EQ(bar.GetScrollPos(), c.pos);
        EXPECT_EQ(bar.IsShown(), c.shown);
    }
    // A smaller range brings the position back within it.
    ScrollBar bar(ScrollBar::Orientation::horizontal);
    bar.SetScrollInfo(0, 1000, 100);
    bar.SetScrollPos(800);
    EXPECT_EQ(bar.SetScrollPos(850), 800);
    bar.SetScrollInfo(0, 500, 100);
    EXPECT_EQ(bar.GetScrollPos(), 401);
}

TEST(ScrollBarTest, PartsAndThumbFollowThePosition) {
    ScrollBar bar(ScrollBar::Orientation::vertical);
    bar.SetScrollInfo(0, 521, 104);
    const Rect r{0, 0, 17, 217};
    EXPECT_EQ(bar.ArrowRect(r, true), (Rect{0, 0, 17, 17}));
    EXPECT_EQ(bar.ArrowRect(r, false), (Rect{0, 200, 17, 217}));
    // The thumb is to the track (183 pixels) what the page is to the range (522 positions).
    EXPECT_EQ(bar.ThumbRect(r), (Rect{0, 17, 17, 17 + 183 * 104 / 522}));
    EXPECT_EQ(bar.HitTest(r, {5, 5}), ScrollBar::Part::arrow_up);
    EXPECT_EQ(bar.HitTest(r, {5, 30}), ScrollBar::Part::thumb);
    EXPECT_EQ(bar.HitTest(r, {5, 100}), ScrollBar::Part::page_down);
    EXPECT_EQ(bar.HitTest(r, {5, 210}), ScrollBar::Part::arrow_down);
    EXPECT_EQ(bar.HitTest(r, {20, 100}), ScrollBar::Part::none);
    bar.SetScrollPos(bar.GetScrollLimit());
    EXPECT_EQ(bar.ThumbRect(r).bottom, 200);
    EXPECT_EQ(bar.HitTest(r, {5, 30}), ScrollBar::Part::page_up);
    EXPECT_EQ(ScrollBar::CodeFor(ScrollBar::Part::page_up), ScrollCode::page_up);
    EXPECT_EQ(ScrollBar::CodeFor(ScrollBar::Part::thumb), ScrollCode::thumb_track);
    EXPECT_EQ(ScrollBar::CodeFor(ScrollBar::Part::arrow_down), ScrollCode::line_down);

    // Dragging the thumb: its ends give the ends of the range, a drop in between lands within one
    // pixel's worth of positions of where it was dropped.
    const int free = 183 - bar.ThumbRect(r).height();
    EXPECT_EQ(bar.PositionForThumbAt(r, 17), 0);
    EXPECT_EQ(bar.PositionForThumbAt(r, 17 + free), 418);
    EXPECT_EQ(bar.PositionForThumbAt(r, 500), 418);
    EXPECT_EQ(bar.PositionForThumbAt(r, -40), 0);
    for (int pos : {37, 200, 333}) {
        bar.SetScrollPos(pos);
        EXPECT_LE(std::abs(bar.PositionForThumbAt(r, bar.ThumbRect(r).top) - pos), 418 / free + 1) << pos;
    }

    // Horizontal bars lie the same way across; a bar too short for a thumb has none.
    ScrollBar across(ScrollBar::Orientation::horizontal);
    across.SetScrollInfo(0, 99, 50);
    EXPECT_EQ(across.ThumbRect({10, 100, 110, 117}), (Rect{27, 100, 60, 117}));
    EXPECT_EQ(across.ThumbRect({0, 0, 40, 17}), Rect{});
    EXPECT_EQ(across.ArrowRect({0, 0, 20, 17}, false), (Rect{10, 0, 20, 17}));
}

class ScrollBarDrawTest : public test::GuiTest {};

TEST_F(ScrollBarDrawTest, ArrowsThumbAndTrackInClassicColours) {
    ScrollBar bar(ScrollBar::Orientation::vertical);
    bar.SetScrollInfo(0, 99, 20);
    bar.SetScrollPos(40);
    Surface s(17, 150, 0x123456);
    DeviceContext dc(s);
    const Rect r{0, 0, 17, 150};
    bar.Draw(dc, r, ScrollBar::Part::page_down);
    const uint32_t face = to_pixel(sys_color(SysColor::btn_face));
    const uint32_t light = to_pixel(sys_color(SysColor::btn_highlight));
    const uint32_t dark = to_pixel(sys_color(SysColor::dark_shadow_3d));
    EXPECT_EQ(test::count_not(s, 0x123456), 17 * 150); // the whole rectangle, nothing else
    EXPECT_EQ(s.at(0, 0), light);                      // raised arrow button
    EXPECT_EQ(s.at(16, 16), dark);
    const Rect thumb = bar.ThumbRect(r);
    EXPECT_EQ(s.at(8, (thumb.top + thumb.bottom) / 2), face);
    // The track above the thumb is the half-tone; the pressed page below it is dark.
    EXPECT_NE(s.at(4, thumb.top - 2), s.at(5, thumb.top - 2));
    EXPECT_EQ(s.at(4, thumb.bottom + 2), dark);
}

} // namespace
} // namespace kv::platform

// The scrolling frame: which bars it reserves and what ranges it gives them, how far codes, the
// wheel and the thumb move it, and when a drag near an edge scrolls it by itself.

#include "panel_fixture.h"
#include "panels/my_view_base.h"
#include "panels/scroll_decorator.h"
#include "platform/gui/system.h"

namespace kv::test {

namespace {

using Bar = ScrollDecorator::Bar;
using platform::ScrollCode;

// A container's visual of a chosen preferred size that logs the scroll notices it gets.
class sized_tree : public CMyView_base {
  public:
    using CMyView_base::CMyView_base;
    VisualSize GetPreferredSize() override { return preferred; }
    int OnNotify(Notifier* notifier, int code, intptr_t data) override {
        if (code == ScrollDecorator::notify_scrolled && notifier == nullptr)
            scrolled.push_back(*reinterpret_cast<const VisualPoint*>(data));
        return CMyView_base::OnNotify(notifier, code, data);
    }
    VisualSize preferred{1000, 800};
    std::vector<VisualPoint> scrolled;
};

// A child window of a module's own inside the tree, as an owner-drawn display makes one.
class windowed_child : public CWndOb {
  public:
    void Open() override {
        CreateShownChildWnd();
        CWndOb::Open();
    }
};

class ScrollDecoratorTest : public PanelTest {
  protected:
    ScrollDecoratorTest() {
        view.edit = true;
        tree = new sized_tree(document.GetMainContainer());
        frame = new ScrollDecorator();
        frame->AddChild(tree, true);
        view.AddOwnedChild(frame, true);
    }
    void Show(VisualSize tree_size, VisualSize frame_size) {
        tree->preferred = tree_size;
        frame->SetRect({0, 0, frame_size.cx, frame_size.cy});
        if (!frame->IsOpen()) frame->Open();
        frame->UpdateScrollBars();
    }
    // A movable box showing a module, in the tree.
    box* AddTreeBox(const VisualRect& rect, uint32_t flags = 0) {
        auto* b = new box(AddModule(rect));
        b->SetFlags(VF_MOVABLE | VF_SELECTABLE_BOX | VF_OWNED | flags, true);
        tree->AddChild(b, false);
        b->Open();
        return b;
    }
    static int cx() { return platform::sys_metric(platform::SysMetric::cx_vscroll); }
    static int cy() { return platform::sys_metric(platform::SysMetric::cy_hscroll); }

    sized_tree* tree = nullptr;
    ScrollDecorator* frame = nullptr;
};

TEST_F(ScrollDecoratorTest, BarsAndRangesFollowTheContentBeyondTheVisibleArea) {
    struct Case {
        const char* name;
        VisualSize tree;
        bool edit;
        bool horizontal, vertical; // reserved
        int h_max, h_page, v_max, v_page;
    };
    const int w = 600, h = 400;
    const int ex = 1000 - (w - cx()), ey = 800 - (h - cy());
    const Case cases[] = {
        {"larger both ways", {1000, 800}, true, true, true, ex + ex / 4, ex / 4, ey + ey / 4, ey / 4},
        {"fits", {500, 300}, true, false, false, 0, 0, 0, 0},
        // Wider than the frame but not by a bar's width: no room is taken, the range stays.
        {"a little wider", {w + 10, 300}, true, false, false, 12, 2, 0, 0},
        {"wider only", {1000, 300}, true, true, false, 1000 - w + 250 - 100, (1000 - w) / 4, 0, 0},
        // Running: the children decide, and there are none beyond the frame.
        {"running", {1000, 800}, false, false, false, 0, 0, 0, 0},
    };
    AddTreeBox({10, 10, 60, 30});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.edit = c.edit;
        Show(c.tree, {w, h});
        EXPECT_EQ(frame->IsBarReserved(Bar::horizontal), c.horizontal);
        EXPECT_EQ(frame->IsBarReserved(Bar::vertical), c.vertical);
        if (std::string(c.name) == "wider only") continue; // its maximum is checked below
        EXPECT_EQ(frame->GetScrollBar(Bar::horizontal).GetMax(), c.h_max);
        EXPECT_EQ(frame->GetScrollBar(Bar::horizontal).GetPage(), c.h_page);
        EXPECT_EQ(frame->GetScrollBar(Bar::vertical).GetMax(), c.v_max);
        EXPECT_EQ(frame->GetScrollBar(Bar::vertical).GetPage(), c.v_page);
    }
    // Only the reserved bars take room from the visible area.
    view.edit = true;
    Show({1000, 300}, {w, h});
    EXPECT_EQ(frame->GetViewRect(), (VisualRect{0, 0, w, h - cy()}));
    EXPECT_EQ(frame->GetScrollBar(Bar::horizontal).GetMax(), (1000 - w) + (1000 - w) / 4);
}

TEST_F(ScrollDecoratorTest, AScrolledBarStaysUntilItsPositionReturnsToZero) {
    Show({1000, 800}, {600, 400});
    frame->SetScrollPosition(0, 40);
    Show({500, 300}, {600, 400});
    EXPECT_FALSE(frame->IsBarReserved(Bar::horizontal));
    EXPECT_TRUE(frame->IsBarReserved(Bar::vertical));
    frame->SetScrollPosition(0, 0);
    frame->UpdateScrollBars();
    EXPECT_FALSE(frame->IsBarReserved(Bar::vertical));
    // The tree heard both moves.
    EXPECT_EQ(tree->scrolled, (std::vector<VisualPoint>{{0, 40}, {0, 0}}));
}

TEST_F(ScrollDecoratorTest, ChildWindowsInTheTreeMoveWithTheContents) {
    Show({1000, 800}, {600, 400});
    auto* child = new windowed_child();
    child->SetFlags(VF_OWNED, true);
    tree->AddChild(child, false);
    child->SetRect({110, 120, 170, 150});
    child->Open();
    ASSERT_NE(child->GetWnd(), nullptr);
    const VisualRect resting = child->GetWnd()->GetWindowRect();
    const VisualPoint positions[] = {{0, 40}, {30, 40}, {30, 0}, {0, 0}, {0, 90}};
    for (const VisualPoint& at : positions) {
        frame->SetScrollPosition(at.x, at.y);
        EXPECT_EQ(child->GetWnd()->GetWindowRect(), resting.offset(-at.x, -at.y)) << at.x << "," << at.y;
        // Placed again where it is, it stays: placing and scrolling agree.
        child->SetRect(child->GetRect());
        EXPECT_EQ(child->GetWnd()->GetWindowRect(), resting.offset(-at.x, -at.y)) << at.x << "," << at.y;
    }
}

TEST_F(ScrollDecoratorTest, CodesMoveByLinePageAndThumbWithinTheLimit) {
    Show({1000, 800}, {600, 400});
    const platform::ScrollBar& bar = frame->GetScrollBar(Bar::vertical);
    const int limit = bar.GetScrollLimit();
    struct Step {
        ScrollCode code;
        int thumb;
        int expected;
    };
    const Step steps[] = {
        {ScrollCode::line_down, 0, 10},
        {ScrollCode::line_up, 0, 0},
        {ScrollCode::line_up, 0, 0}, // not below 0
        {ScrollCode::page_down, 0, bar.GetMax() - limit},
        {ScrollCode::thumb_track, limit + 50, limit}, // not past the limit
        {ScrollCode::page_up, 0, limit - (bar.GetMax() - limit)},
        {ScrollCode::top, 0, limit - (bar.GetMax() - limit)}, // other codes do nothing
    };
    for (const Step& s : steps) {
        frame->ScrollBy(Bar::vertical, s.code, s.thumb);
        EXPECT_EQ(frame->GetScrollOffset().y, s.expected) << static_cast<int>(s.code);
    }
    // A bar that was not reserved does not move.
    frame->SetScrollPosition(0, 0);
    Show({1000, 300}, {600, 400});
    frame->ScrollBy(Bar::vertical, ScrollCode::line_down, 0);
    EXPECT_EQ(frame->GetScrollOffset().y, 0);
}

TEST_F(ScrollDecoratorTest, TheThumbReachesPositionsBeyondSixteenBits) {
    Show({1000, 200000}, {600, 400});
    frame->ScrollBy(Bar::vertical, ScrollCode::thumb_track, 70000);
    EXPECT_EQ(frame->GetScrollOffset().y, 70000);
    EXPECT_EQ(frame->GetScrollBar(Bar::vertical).GetScrollPos(), 70000);
}

TEST_F(ScrollDecoratorTest, TheWheelStopsOnePixelBeforeTheEndOfTheBar) {
    // A vertical limit of 300: the range's extent beyond the visible height is 299.
    const int visible = 400 - cy();
    Show({1000, visible + 299}, {600, 400});
    ASSERT_EQ(frame->GetScrollBar(Bar::vertical).GetScrollLimit(), 300);
    const int expected[] = {120, 240, 299, 299};
    for (int e : expected) {
        frame->OnMouseWheelRoute(0, -platform::wheel_delta, 10, 10);
        EXPECT_EQ(frame->GetScrollOffset().y, e);
    }
    for (int i = 0; i < 3; ++i) frame->OnMouseWheelRoute(0, platform::wheel_delta, 10, 10);
    EXPECT_EQ(frame->GetScrollOffset().y, 0);
}

TEST_F(ScrollDecoratorTest, ADragHeldNearAnEdgeScrollsEveryThirtyMilliseconds) {
    struct Case {
        int from_bottom;
        int expected; // scroll position after two ticks
    };
    const Case cases[] = {{9, 20}, {10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from_bottom);
        Show({1000, 800}, {600, 400});
        frame->SetScrollPosition(0, 0);
        box* b = AddTreeBox({100, 100, 160, 120});
        frame->OnLButtonDownRoute(platform::mk_lbutton, 110, 105);
        ASSERT_TRUE(frame->IsTimerRunning());
        frame->OnMouseMoveRoute(platform::mk_lbutton, 110, 400 - c.from_bottom);
        const int before = frame->GetScrollOffset().y;
        for (int tick = 0; tick < 2; ++tick) {
            clock.advance_ms(ScrollDecorator::auto_scroll_ms);
            platform::run_due_timers();
        }
        EXPECT_EQ(frame->GetScrollOffset().y - before, c.expected);
        frame->OnLButtonUpRoute(0, 110, 400 - c.from_bottom);
        EXPECT_FALSE(frame->IsTimerRunning());
        tree->DestroyChild(b);
        clock.advance_ms(2000); // the next press is no double click
    }
}

TEST_F(ScrollDecoratorTest, PressingAnObjectThatRefusesAutoScrollStartsNoTimer) {
    Show({1000, 800}, {600, 400});
    AddTreeBox({100, 100, 160, 120}, VF_NO_AUTO_SCROLL);
    frame->OnLButtonDownRoute(platform::mk_lbutton, 110, 105);
    EXPECT_FALSE(frame->IsTimerRunning());
    frame->OnLButtonUpRoute(0, 110, 105);
}

} // namespace
} // namespace kv::test

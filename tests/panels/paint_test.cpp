// Painted objects and window objects: repaint areas of moves, the selection drawing, the tile
// loop, and a small panel drawn through a real window against the committed picture
// tests/data/gui/panel_group.png (KV_UPDATE_GOLDEN=1 rewrites it; look at it before committing).

#include "panels/group.h"
#include "panels/paint_object.h"
#include "panels/wnd_ob.h"
#include "platform/gui/event_injection.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/image/png.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace kv::test {
namespace {

using platform::rgb;
using platform::Surface;

class PaintTest : public PanelTest {};

TEST_F(PaintTest, AMoveRepaintsOldAndNewAreasAndAnUnchangedRectNothing) {
    box* b = Loose({10, 10, 50, 40});
    box* inner = Loose({2, 2, 12, 12});
    auto* holder = new GroupLoose;
    holder->SetFlags(VF_OWNED, true);
    holder->SetRect({10, 10, 50, 40});
    holder->AddItem(inner);
    view.AddChild(holder, true);
    view.AddChild(b, true);
    view.OpenChildren();

    struct Case {
        VisualRect to;
        std::vector<VisualRect> repaints;
        std::vector<VisualPoint> moves;
    };
    const Case cases[] = {
        {{30, 20, 70, 50}, {{10, 10, 70, 50}}, {{20, 10}}}, // moved: old and new, one offset
        {{30, 20, 70, 50}, {}, {}},                         // the same rectangle: nothing
        {{30, 20, 90, 50}, {{30, 20, 90, 50}}, {}},         // grown in place: no offset
    };
    for (const Case& c : cases) {
        view.repaints.clear();
        b->moves.clear();
        b->SetRect(c.to);
        EXPECT_EQ(view.repaints, c.repaints);
        EXPECT_EQ(b->moves, c.moves);
    }
    // Descendants hear the offset of a moved ancestor.
    inner->moves.clear();
    holder->SetRect({15, 10, 55, 40});
    EXPECT_EQ(inner->moves, (std::vector<VisualPoint>{{5, 0}}));
    // A repaint asked for inside a child climbs to the window in the window's coordinates.
    view.repaints.clear();
    inner->Invalidate(true);
    EXPECT_EQ(view.repaints, (std::vector<VisualRect>{{17, 12, 27, 22}}));
    // Closing repaints the area the object leaves.
    view.repaints.clear();
    b->Close();
    EXPECT_EQ(view.repaints, (std::vector<VisualRect>{{30, 20, 90, 50}}));
}

TEST_F(PaintTest, TheTileLoopCoversTheClipBoxFromFourPixelMultiples) {
    std::vector<VisualRect> tiles;
    view.SetTileLog(&tiles);
    Surface target(400, 300);
    platform::DeviceContext dc(target);
    dc.PushClip({5, 5, 300, 140});
    view.PaintTiled(dc);
    const std::vector<VisualRect> expected{
        {4, 4, 132, 132},   {132, 4, 260, 132},   {260, 4, 300, 132},
        {4, 132, 132, 140}, {132, 132, 260, 140}, {260, 132, 300, 140},
    };
    EXPECT_EQ(tiles, expected);
    // Only the clip box was filled: the background reached (5, 5) but not (4, 4).
    const uint32_t window = platform::to_pixel(platform::sys_color(platform::SysColor::window));
    EXPECT_EQ(target.at(5, 5), window);
    EXPECT_EQ(target.at(299, 139), window);
    EXPECT_EQ(target.at(4, 4), 0u);
    EXPECT_EQ(target.at(300, 139), 0u);
    view.SetTileLog(nullptr);
}

TEST_F(PaintTest, TilesAreNeverClearedBetweenPaints) {
    // A window whose root draws nothing shows what the previous tile left behind.
    class bare : public test_view {
      public:
        void PaintChildren(platform::DeviceContext& dc) override { CVisualOb::PaintChildren(dc); }
    } root;
    root.SetRect({0, 0, 8, 8});
    root.Open();
    CWndOb::GetSharedTile()->fill(0x123456);
    Surface target(8, 8);
    platform::DeviceContext dc(target);
    root.PaintTiled(dc);
    EXPECT_EQ(target.at(3, 3), 0x123456u);
}

TEST_F(PaintTest, TheSelectedObjectShowsAFocusRectangleAndItsSizeGrip) {
    view.edit = true;
    box* b = AddBox({20, 20, 80, 60}, VF_RESIZABLE | VF_MOVABLE);
    Surface unselected(120, 100);
    {
        platform::DeviceContext dc(unselected);
        view.PaintTiled(dc);
    }
    b->GetDocObject()->SetSelected(true, true);
    Surface selected(120, 100);
    {
        platform::DeviceContext dc(selected);
        view.PaintTiled(dc);
    }
    // What the selection adds, drawn by hand on the unselected picture.
    Surface expected = unselected;
    {
        platform::DeviceContext dc(expected);
        dc.SetViewportOrg({20, 20});
        dc.DrawFocusRect({0, 0, 60, 40});
        dc.DrawSizeGrip({50, 29, 60, 39});
    }
    EXPECT_TRUE(selected == expected);
    EXPECT_FALSE(selected == unselected);
    // Out of edit mode nothing is drawn for the selection.
    view.edit = false;
    Surface running(120, 100);
    platform::DeviceContext dc(running);
    view.PaintTiled(dc);
    EXPECT_TRUE(running == unselected);
}

// A structure-view panel: a border around a group of three painted boxes (one stretching, one
// centred) with row separators.
void build_small_panel(test_view& root) {
    auto* border = new CBorder;
    border->SetFlags(VF_OWNED | VF_RESIZABLE, true);
    auto* group = new CGroup;
    group->SetFlags(VF_OWNED, true);
    group->SetRowSeparators(true);
    group->SetSpacing(4, 6);
    auto* wide = new box(nullptr, rgb(200, 40, 40), {30, 20});
    wide->SetFlags(VF_OWNED | VF_FILL_WIDTH, true);
    auto* tall = new box(nullptr, rgb(40, 160, 40), {24, 40});
    tall->SetFlags(VF_OWNED, true);
    auto* centred = new box(nullptr, rgb(40, 40, 200), {16, 12});
    centred->SetFlags(VF_OWNED | VF_CENTRE_H, true);
    group->AddItem(wide, 0, 0);
    group->AddItem(tall, 0, 1);
    group->AddItem(centred, 1, 0);
    border->AddChild(group, false);
    root.AddOwnedChild(border, false);
    border->SetRect({10, 10, 120, 100});
    border->Open();
}

TEST_F(PaintTest, ASmallPanelMatchesTheCommittedPictureThroughARealWindow) {
    test_view root;
    root.SetRect({0, 0, 140, 120});
    root.CreateWnd(nullptr);
    root.Open();
    build_small_panel(root);
    root.GetWnd()->ShowWindow(true);
    platform::process_gui_events();

    const Surface rendered = root.GetWnd()->RenderOffscreen();
    const Surface grabbed = root.GetWnd()->Grab();
    ASSERT_EQ(rendered.width(), 140);
    ASSERT_EQ(rendered.height(), 120);
    EXPECT_TRUE(grabbed == rendered);

    expect_golden(rendered, "panel_group.png");
    // A few pixels computed by hand: the layout and the frame where the text says they are.
    // The border lies at (10, 10); the stretched box fills column 0 (75 wide), centred in its row.
    EXPECT_EQ(rendered.at(10 + 74, 10 + 10), platform::to_pixel(rgb(200, 40, 40)));
    EXPECT_NE(rendered.at(10 + 74, 10 + 9), platform::to_pixel(rgb(200, 40, 40)));
    EXPECT_EQ(rendered.at(10 + 50, 10), platform::to_pixel(rgb(180, 180, 180))); // top line
    EXPECT_EQ(rendered.at(10 + 109, 10 + 50),                                    // right line
              platform::to_pixel(platform::sys_color(platform::SysColor::btn_shadow)));
    EXPECT_EQ(rendered.at(10 + 50, 10 + 43), platform::to_pixel(rgb(200, 200, 200))); // separator
    EXPECT_EQ(rendered.at(10 + 29, 10 + 46), platform::to_pixel(rgb(40, 40, 200)));   // centred box
}

TEST_F(PaintTest, MouseAndKeysThroughTheRealWindowReachTheVisuals) {
    test_view root;
    root.SetRect({0, 0, 200, 150});
    root.CreateWnd(nullptr);
    root.Open();
    box* b = Loose({20, 30, 80, 90}, VF_WANTS_FOCUS);
    b->selectable_always = true;
    root.AddChild(b, true);
    b->Open();
    root.GetWnd()->ShowWindow(true);
    platform::process_gui_events();
    clock.advance_ms(1000);
    platform::inject_mouse(*root.GetWnd(), platform::MouseAction::press, platform::MouseButton::left, 25, 40,
                           platform::mk_lbutton);
    platform::inject_mouse(*root.GetWnd(), platform::MouseAction::release, platform::MouseButton::left, 25,
                           40, 0);
    EXPECT_EQ(CVisualOb::GetFocusObject(), b);
    platform::inject_key(*root.GetWnd(), true, 'K', 0, "k");
    EXPECT_EQ(b->log, (std::vector<std::string>{"down 5,10", "up 5,10", "key 75"}));

    // The tip of the object under a resting pointer, and none once the object has no tip.
    b->tip = "Cutoff";
    b->SetFlags(VF_TOOL_TIP, true);
    platform::inject_tool_tip_request(*root.GetWnd(), 30, 50);
    EXPECT_EQ(platform::Window::ShownToolTip(), "Cutoff");
    b->SetFlags(VF_TOOL_TIP, false);
    platform::inject_tool_tip_request(*root.GetWnd(), 30, 50);
    EXPECT_EQ(platform::Window::ShownToolTip(), "");

    // A right click asks the object under it for its context menu (an unbound box adds nothing).
    platform::inject_mouse(*root.GetWnd(), platform::MouseAction::press, platform::MouseButton::right, 30, 50,
                           platform::mk_rbutton);
    platform::inject_mouse(*root.GetWnd(), platform::MouseAction::release, platform::MouseButton::right, 30,
                           50, 0);
    EXPECT_EQ(CVisualOb::GetLastMousePoint(), (VisualPoint{10, 20}));
    EXPECT_TRUE(ui.popup_menus.empty());
    root.Close();
}

TEST_F(PaintTest, AWindowObjectInsideAnotherTakesItsPlaceInTheParentWindow) {
    test_view root;
    root.SetRect({0, 0, 200, 150});
    root.CreateWnd(nullptr);
    root.Open();
    auto* holder = new GroupLoose;
    holder->SetFlags(VF_OWNED, true);
    holder->SetRect({10, 10, 150, 120});
    // The loose group sizes its children to their preferred size.
    class sized_view : public test_view {
      public:
        VisualSize GetPreferredSize() override { return {50, 40}; }
    };
    auto* inner = new sized_view;
    inner->SetFlags(VF_OWNED, true);
    holder->AddItem(inner);
    root.AddChild(holder, false);
    holder->Open();
    inner->CreateWnd(root.GetWnd());
    inner->SetRect({20, 15, 70, 55});
    EXPECT_EQ(inner->GetWnd()->GetWindowRect(), (VisualRect{30, 25, 80, 65}));
    box* b = Loose({5, 6, 25, 26});
    b->selectable_always = true;
    inner->AddChild(b, false);
    b->Open();
    // Points map between the windows through the screen.
    EXPECT_EQ(b->MapPointTo(&root, {0, 0}), (VisualPoint{35, 31}));
    EXPECT_EQ(b->GetRectInWindow(), (VisualRect{5, 6, 25, 26}));
    // Moving an ancestor moves the window along.
    holder->SetRect({14, 10, 154, 120});
    EXPECT_EQ(inner->GetWnd()->GetWindowRect(), (VisualRect{34, 25, 84, 65}));

    inner->GetWnd()->ShowWindow(true);
    root.GetWnd()->ShowWindow(true);
    platform::process_gui_events();
    const Surface rendered = root.GetWnd()->RenderOffscreen();
    EXPECT_TRUE(root.GetWnd()->Grab() == rendered);
    EXPECT_EQ(rendered.at(34 + 10, 25 + 10), platform::to_pixel(rgb(0, 128, 255)));
    root.Close();
}

} // namespace
} // namespace kv::test

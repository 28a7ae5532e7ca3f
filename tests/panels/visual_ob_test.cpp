// The visual-object base driven through a window object's routes, as a view drives it: presses,
// double clicks on the fake clock, grip and move drags with grid snapping, keeping inside, drops,
// tab order, layers, notices from the shown module, menus and the wire hit test.

#include "panels/visual_ob.h"

#include "model/parameters/generic_parameter.h"
#include "panels/panel_widget_factory.h"
#include "platform/gui/input.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kv::test {
namespace {

using platform::mk_lbutton;
using platform::mk_shift;

// Keeps what stands before the first space, so "down 10,15" becomes "down". An entry without a
// space, such as "drop", stays whole, because substr() accepts npos as a length.
std::vector<std::string> first_words(const std::vector<std::string>& log) {
    std::vector<std::string> words;
    words.reserve(log.size());
    for (const std::string& entry : log) words.push_back(entry.substr(0, entry.find(' ')));
    return words;
}

// Adds a scripted left-button gesture to the panel fixture. The events enter through the view's
// routes, so hit testing, capture and the conversion to child coordinates all take part.
class VisualObTest : public PanelTest {
  protected:
    // Press at a client point, move through the points, release at the last one.
    void Drag(VisualPoint from, const std::vector<VisualPoint>& through, bool release = true) {
        view.OnLButtonDownRoute(mk_lbutton, from.x, from.y);
        VisualPoint last = from;
        for (VisualPoint p : through) {
            view.OnMouseMoveRoute(mk_lbutton, p.x, p.y);
            last = p;
        }
        // Without the release the drag stays in progress and the dragged object keeps the capture,
        // so a test can look at the state halfway or break the drag off.
        if (release) view.OnLButtonUpRoute(0, last.x, last.y);
    }
};

// The limit of 200 ms is exclusive. In the last case the interval keeps running from the press at
// 0: 100 and 190 fall inside it and give double clicks, while 250 lies outside, although it comes
// only 60 ms after the press before it.
TEST_F(VisualObTest, DoubleClicksFollowTheClockAtTheLimits) {
    struct Case {
        const char* name;
        std::vector<int> press_ms;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Every press arrives; the one that makes a double click is followed by it.
        {"199 ms apart", {0, 199}, {"down", "down", "dbl"}},
        {"200 ms apart", {0, 200}, {"down", "down"}},
        {"a double click does not restart the interval",
         {0, 100, 190, 250},
         {"down", "down", "dbl", "down", "dbl", "down"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box* b = Loose({10, 10, 60, 40});
        b->selectable_always = true;
        view.AddChild(b, true);
        b->Open();
        // A full second separates the cases, so the first press of one cannot pair with the last
        // press of the case before. Other loops in these tests pause for the same reason.
        clock.advance_ms(1000);
        int now = 0;
        for (int t : c.press_ms) {
            // The press times count from the start of the case, while the clock moves by
            // differences: for 0, 100, 190 it advances by 0, 100 and 90.
            clock.advance_ms(t - now);
            now = t;
            view.OnLButtonDownRoute(mk_lbutton, 20, 25);
            view.OnLButtonUpRoute(0, 20, 25);
        }
        std::vector<std::string> presses;
        for (const std::string& w : first_words(b->log))
            if (w != "up") presses.push_back(w);
        EXPECT_EQ(presses, c.expected);
        EXPECT_EQ(b->log.front(), "down 10,15"); // the point arrives in the box's own coordinates
        view.DestroyChild(b);
    }
}

// The grip begins 10 pixels before the right and bottom edges, at x 90 and y 40, and both limits
// must be met. A drag by (5, 7) ends with right 115 and bottom 67 either way. Left and top tell
// the two apart: they stay at 10, 10 in a resize and become 15, 17 in a move.
TEST_F(VisualObTest, GripCornerResizesAndAnyOtherPointMoves) {
    struct Case {
        VisualPoint press; // in the box's coordinates; the box is 100 x 50
        VisualRect expected;
    };
    const Case cases[] = {
        {{90, 40}, {10, 10, 115, 67}}, // right - 10, bottom - 10: resize
        {{99, 49}, {10, 10, 115, 67}},
        {{89, 40}, {15, 17, 115, 67}}, // right - 11: move
        {{90, 39}, {15, 17, 115, 67}},
    };
    view.edit = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.press.x << "," << c.press.y);
        clock.advance_ms(1000);
        box* b = AddBox({10, 10, 110, 60}, VF_RESIZABLE | VF_MOVABLE);
        b->GetDocObject()->SetSelected(true, true);
        const VisualPoint at{10 + c.press.x, 10 + c.press.y};
        Drag(at, {{at.x + 5, at.y + 7}});
        EXPECT_EQ(b->GetRect(), c.expected);
        EXPECT_EQ(b->GetDocObject()->GetViewRect(VIEW_STRUCTURE), c.expected); // kept in the module
        EXPECT_EQ(CVisualOb::GetCaptureObject(), nullptr);
        // Deleting the module also takes its visual out of the view, so the next case starts
        // without the old box under the pointer.
        b->GetDocObject()->Delete();
    }
}

// The press lies at (95, 45) inside the box, which is in the grip. Following the pointer by -505
// would make the width 100 - 505 = -405. Right and bottom stop at left and top instead, and the
// corner at 10, 10 does not move.
TEST_F(VisualObTest, ResizingCollapsesToZeroInsteadOfGoingNegative) {
    view.edit = true;
    box* b = AddBox({10, 10, 110, 60}, VF_RESIZABLE | VF_SELECTABLE);
    b->GetDocObject()->SetSelected(true, true);
    Drag({105, 55}, {{-400, -400}});
    EXPECT_EQ(b->GetRect(), (VisualRect{10, 10, 10, 10}));
    EXPECT_TRUE(document.IsModified());
}

// Snapping works on the centre in x and on the top in y. With grid 8 the centre starts at 16: a
// move by 3 gives 19, floored to 16, so nothing moves, and a move by 8 gives 24, a full cell. A
// move by (-3, -3) gives centre 13, floored to 8, and top -3, floored to -8. Rounding towards zero
// would leave the top at 0.
TEST_F(VisualObTest, MovesSnapTheCentreAndTopToTheGrid) {
    struct Case {
        int grid;
        std::vector<VisualPoint> moves; // pointer positions after a press at (5, 5)
        VisualRect expected;
        bool moved;
    };
    const Case cases[] = {
        {1, {{8, 5}}, {3, 0, 35, 16}, true},
        {1, {{8, 5}, {12, 9}}, {7, 4, 39, 20}, true}, // each step measures from the grab point
        {8, {{8, 8}}, {0, 0, 32, 16}, false},         // 3 pixels stay within the cell
        {8, {{13, 5}}, {8, 0, 40, 16}, true},
        {8, {{2, 2}}, {-8, -8, 24, 8}, true}, // floored towards minus infinity
    };
    view.edit = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.grid << ", case to " << c.expected.left);
        clock.advance_ms(1000);
        view.grid = c.grid;
        box* b = AddBox({0, 0, 32, 16}, VF_MOVABLE);
        b->GetDocObject()->SetSelected(true, true);
        // The moved flag is static and shared by all visuals. Unless it is cleared here, the case
        // that stays within its cell would still see the value from the case before.
        CVisualOb::SetMoved(false);
        Drag({5, 5}, c.moves, false);
        EXPECT_EQ(b->GetRect(), c.expected);
        EXPECT_EQ(CVisualOb::GetMoved(), c.moved);
        // The release comes after the checks, so they see the position during the drag and not one
        // adjusted by the drop.
        view.OnLButtonUpRoute(0, 0, 0);
        b->GetDocObject()->Delete();
    }
}

// The limit applies on release, to each axis by itself. The box is 40 x 30 and the expected values
// put the parent's right edge at 400. Dragged left by 300 its right edge would be at -250, so it
// is pulled back until right is 8 and left is -32. On the far right its left edge stops at 400 - 8
// = 392, and above, its bottom stops at 8.
TEST_F(VisualObTest, ADroppedChildKeepsEightPixelsInsideItsParent) {
    struct Case {
        const char* name;
        VisualPoint pointer; // release point; the grab is at (20, 20)
        VisualRect expected;
    };
    const Case cases[] = {
        {"far left", {-280, 20}, {-32, 10, 8, 40}},
        {"far right", {1020, 20}, {392, 10, 432, 40}},
        {"far above", {20, -280}, {10, -22, 50, 8}},
        {"inside", {40, 40}, {30, 30, 70, 60}},
    };
    view.edit = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance_ms(1000);
        box* b = AddBox({10, 10, 50, 40}, VF_MOVABLE);
        b->GetDocObject()->SetSelected(true, true);
        Drag({20, 20}, {c.pointer});
        EXPECT_EQ(b->GetRect(), c.expected);
        b->GetDocObject()->Delete();
    }
}

TEST_F(VisualObTest, ADragEndsOnTheObjectUnderTheDropAndMakesOneUndoStep) {
    view.edit = true;
    box* target = AddBox({200, 200, 260, 260}, VF_MOVABLE);
    box* dragged = AddBox({10, 10, 50, 40}, VF_MOVABLE);
    dragged->GetDocObject()->SetSelected(true, true);
    // The count is taken after the boxes are set up, so only checkpoints added by the drag make a
    // difference.
    const size_t steps = undo->GetCheckpointCount();
    Drag({20, 20}, {{120, 120}, {220, 220}});
    // At the release the dragged box spans 210 to 250 by 210 to 240 and so lies under the pointer
    // as well. The drop still goes to the object beneath it.
    EXPECT_EQ(target->log.back(), "drop");
    EXPECT_EQ(undo->GetCheckpointCount(), steps + 1);
    EXPECT_EQ(undo->GetUndoText(), "Undo Drag Selection");
    clock.advance_ms(1000);
    view.OnLButtonDownRoute(mk_lbutton, 390, 290); // no drag since: no further step
    view.OnLButtonUpRoute(0, 390, 290);
    EXPECT_EQ(undo->GetCheckpointCount(), steps + 1);
}

TEST_F(VisualObTest, LosingTheCaptureEndsTheDragWhereItIsWithoutADrop) {
    view.edit = true;
    box* target = AddBox({200, 200, 260, 260}, VF_MOVABLE);
    box* dragged = AddBox({10, 10, 50, 40}, VF_MOVABLE);
    dragged->GetDocObject()->SetSelected(true, true);
    // The pointer moves by -320 in x, which takes the box to left -310 and right -270, wholly
    // outside the view. A normal drop would have brought it back to left -32, so the two endings
    // are easy to tell apart.
    Drag({20, 20}, {{-300, 20}}, false);
    ASSERT_EQ(CVisualOb::GetCaptureObject(), dragged);
    view.OnCaptureLost();
    EXPECT_EQ(CVisualOb::GetCaptureObject(), nullptr);
    EXPECT_EQ(dragged->GetRect(), (VisualRect{-310, 10, -270, 40})); // not pulled back, not dropped
    // The box still gets its release, at the last pointer position in its own coordinates: -300 +
    // 310 = 10 and 20 - 10 = 10.
    EXPECT_EQ(dragged->log.back(), "up 10,10");
    EXPECT_TRUE(target->log.empty());
}

TEST_F(VisualObTest, PressingALockedStructureShowsTheLockedMessage) {
    struct Case {
        int view_kind;
        bool edit;
        size_t boxes;
    };
    // Both conditions are needed for the message: the view shows the structure and editing is off.
    // The other two rows each change one of them.
    const Case cases[] = {{VIEW_STRUCTURE, false, 1}, {VIEW_PANEL, false, 0}, {VIEW_STRUCTURE, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view_kind << (c.edit ? " editing" : ""));
        clock.advance_ms(1000);
        view.kind = c.view_kind;
        view.edit = c.edit;
        // The fake user interface is shared by the cases, so boxes recorded earlier have to go
        // before this case counts its own.
        ui.message_boxes.clear();
        box* b = Loose({10, 10, 50, 40}, VF_SELECTABLE_BOX);
        b->selectable_always = true;
        view.AddChild(b, true);
        b->Open();
        view.OnLButtonDownRoute(mk_lbutton, 20, 20);
        view.OnLButtonUpRoute(0, 20, 20);
        ASSERT_EQ(ui.message_boxes.size(), c.boxes);
        if (c.boxes != 0) {
            EXPECT_EQ(ui.message_boxes[0].text, MSG_LAYOUT_LOCKED);
            EXPECT_EQ(ui.message_boxes[0].style, platform::mb_icon_information);
        }
        view.DestroyChild(b);
    }
}

// Forwards the focus goes to the next higher tab index and wraps from 3 to 0, and Return acts like
// Tab. Backwards it goes from 2 to 1, but from 1 it passes over 0 and lands on 3.
TEST_F(VisualObTest, TabAndShiftTabWrapAmongSiblings) {
    std::vector<box*> boxes;
    // The boxes are added in the order 2, 0, 3, 1, so walking the child list instead of comparing
    // tab indexes would give wrong neighbours.
    for (int index : {2, 0, 3, 1}) {
        box* b = Loose({10 * index, 0, 10 * index + 10, 10});
        b->SetTabIndex(index);
        view.AddChild(b, false);
        b->Open();
        boxes.push_back(b);
    }
    auto with_index = [&](int index) {
        for (box* b : boxes)
            if (b->GetTabIndex() == index) return b;
        return static_cast<box*>(nullptr);
    };
    struct Case {
        int from;
        unsigned character;
        unsigned flags;
        int expected;
    };
    const Case cases[] = {
        {1, platform::vk_tab, mk_shift, 3}, // backwards never stops at 0: it wraps to the largest
        {2, platform::vk_tab, mk_shift, 1}, {0, platform::vk_tab, mk_shift, 3},
        {1, platform::vk_tab, 0, 2},        {3, platform::vk_tab, 0, 0},
        {3, platform::vk_return, 0, 0},     {0, 'a', 0, 0}, // other characters move nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "from " << c.from << " char " << c.character << " flags " << c.flags);
        with_index(c.from)->SetFocus();
        view.OnCharRoute(c.character, 1, c.flags);
        EXPECT_EQ(CVisualOb::GetFocusObject(), with_index(c.expected));
    }
}

TEST_F(VisualObTest, TabLeavesANestedGroupThroughItsParentOrder) {
    auto* group = new GroupLoose;
    group->SetTabIndex(1);
    group->SetFlags(VF_OWNED, true);
    box* inner0 = Loose({0, 0, 10, 10});
    box* inner1 = Loose({20, 0, 30, 10});
    inner0->SetTabIndex(0);
    inner1->SetTabIndex(1);
    group->AddItem(inner0);
    group->AddItem(inner1);
    box* outer = Loose({100, 0, 110, 10});
    outer->SetTabIndex(2);
    view.AddChild(group, false);
    view.AddChild(outer, false);
    view.OpenChildren();
    // The focus starts on the group's last field. With no higher index inside the group, Tab goes
    // on from the group's own index 1 to its sibling with index 2.
    inner1->SetFocus();
    view.OnCharRoute(platform::vk_tab, 1, 0);
    EXPECT_EQ(CVisualOb::GetFocusObject(), outer);
    // Shift+Tab into the group lands on its last field, Tab on its first.
    view.OnCharRoute(platform::vk_tab, 1, mk_shift);
    EXPECT_EQ(CVisualOb::GetFocusObject(), inner1);
    // The key flags are static and still hold Shift from the character before. The group picks its
    // first or last field by them, so without this reset the focus would go to inner1 again.
    CVisualOb::SetKeyFlags(0);
    group->SetFocus();
    EXPECT_EQ(CVisualOb::GetFocusObject(), inner0);
}

// A box with a layer chosen by the test and a name by which it can be found again in the view's
// child list.
class layered : public box {
  public:
    layered(std::string name, int layer) : name(std::move(name)), layer_(layer) { SetFlags(VF_OWNED, true); }
    int GetLayer() override { return layer_; }
    std::string name;

  private:
    int layer_;
};

// Each case starts as a b c g, since adding with false puts a child behind the others. Sending a
// to the back moves it behind c, yet it stays in front of g, because g has layer 1 and the rest
// have 100. Bringing g to the front changes nothing, as it is alone in its layer.
TEST_F(VisualObTest, FrontAndBackStayWithinTheLayer) {
    struct Case {
        std::string moved;
        bool to_front;
        std::string expected; // front to back
    };
    const Case cases[] = {
        {"c", true, "c a b g"},  {"a", false, "b c a g"},
        {"g", true, "a b c g"}, // a layer-1 object stays behind every layer-100 one
        {"g", false, "a b c g"}, {"b", true, "b a c g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved + (c.to_front ? " to front" : " to back"));
        std::vector<layered*> all;
        const std::vector<std::pair<std::string, int>> made{{"a", 100}, {"b", 100}, {"c", 100}, {"g", 1}};
        for (const auto& [name, layer] : made) {
            all.push_back(new layered(name, layer));
            view.AddChild(all.back(), false);
        }
        for (layered* l : all) {
            if (l->name != c.moved) continue;
            if (c.to_front)
                l->BringToFront();
            else
                l->SendToBack();
        }
        std::string order;
        // The list runs from front to back. The cast relies on the view holding only the layered
        // objects made above.
        for (CVisualOb* child : view.children)
            order += (order.empty() ? "" : " ") + static_cast<layered*>(child)->name;
        EXPECT_EQ(order, c.expected);
        for (layered* l : all) view.DestroyChild(l);
    }
}

// A visual that takes a sibling along when it closes, as a panel item's frame takes its grab.
class taking : public box {
  public:
    void Close() override {
        box::Close();
        // The pointer is cleared before the partner is destroyed, so a second Close() finds
        // nothing to take. The parent is looked up at this moment, and a partner that has already
        // left its parent is not touched.
        if (CVisualOb* taken = std::exchange(partner, nullptr))
            if (CVisualOb* parent = taken->GetParent()) parent->DestroyChild(taken);
    }
    // Not owned: the partner belongs to the parent both are in, and is destroyed through that
    // parent.
    CVisualOb* partner = nullptr;
};

// The first child's Close() removes the second from the parent while the parent is still closing
// its children. The parent must therefore not go on to a child it noted earlier, as that one may
// be deleted by then.
TEST_F(VisualObTest, ClosingAParentNeverTouchesAChildThatASiblingTookAlong) {
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "owned children" : "children not owned");
        auto* parent = new GroupLoose;
        auto* first = new taking;
        auto* second = new box;
        first->partner = second;
        for (CVisualOb* child : {static_cast<CVisualOb*>(first), static_cast<CVisualOb*>(second)}) {
            child->SetFlags(VF_OWNED, owned);
            parent->AddItem(child);
        }
        view.AddOwnedChild(parent, false);
        parent->Open();
        parent->Close();
        std::vector<CVisualOb*> left;
        auto it = parent->CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next()) left.push_back(it->CurrentItem());
        // Owned children are all gone after the close. Without ownership the parent only closes
        // them, so first stays in the list, while second is missing because first had it
        // destroyed.
        EXPECT_EQ(left, owned ? std::vector<CVisualOb*>{} : std::vector<CVisualOb*>{first});
        if (!owned) {
            EXPECT_FALSE(first->IsOpen());
            // Nobody else deletes a child that is not owned. It is detached first, so the parent
            // holds no pointer to it when it is destroyed itself.
            parent->RemoveChild(first);
            delete first;
        }
        view.DestroyChild(parent);
    }
}

TEST_F(VisualObTest, ADeletedModuleLeavesEveryViewThatShowsIt) {
    test_view other(VIEW_STRUCTURE);
    other.Open();
    box* here = AddBox({10, 10, 50, 40}, 0);
    // A second visual for the same module, in another view. Deleting the module has to reach both,
    // while the box of a different module stays where it is.
    auto* there = new box(here->GetDocObject());
    other.AddOwnedChild(there, true);
    there->Open();
    box* stays = AddBox({100, 10, 150, 40}, 0);
    here->GetDocObject()->Delete();
    EXPECT_EQ(view.children, VisualList{stays});
    EXPECT_TRUE(other.children.empty());
}

TEST_F(VisualObTest, NoticesFromTheModuleMoveAndReorderItsVisuals) {
    box* a = AddBox({10, 10, 50, 40}, 0);
    box* b = AddBox({100, 10, 150, 40}, 0);
    // AddBox() puts the newer box in front, so the list starts with b.
    ASSERT_EQ(view.children, (VisualList{b, a}));
    // The notice names the module, not the visual. The view has to find its own child that shows
    // this module and reorder that one.
    view.OnNotify(document.GetMainContainer(), NOTIFY_MOVED_TO_FRONT,
                  reinterpret_cast<intptr_t>(a->GetDocObject()));
    EXPECT_EQ(view.children, (VisualList{a, b}));
    view.OnNotify(document.GetMainContainer(), NOTIFY_MOVED_TO_BACK,
                  reinterpret_cast<intptr_t>(a->GetDocObject()));
    EXPECT_EQ(view.children, (VisualList{b, a}));

    view.repaints.clear();
    a->GetDocObject()->SetViewRect(VIEW_STRUCTURE, {20, 10, 60, 40});
    EXPECT_EQ(a->GetLaidOutRect(), (VisualRect{20, 10, 60, 40}));
    // One repaint covers the old and the new place together: 10 to 50 joined with 20 to 60 gives
    // 10 to 60. Repainting only the new rectangle would leave the strip from 10 to 20 stale.
    EXPECT_EQ(view.repaints, (std::vector<VisualRect>{{10, 10, 60, 40}}));
    view.repaints.clear();
    a->GetDocObject()->SetViewRect(VIEW_PANEL, {0, 0, 5, 5}); // another view kind: nothing here
    EXPECT_TRUE(view.repaints.empty());
}

// The child's rectangle counts from the frame's corner, so it covers 60 to 80 in the view, and
// (65, 65) lies on it while (120, 120) meets only the frame. A transparent frame is hit only where
// a solid child lies, and a search that finds nothing returns the view itself.
TEST_F(VisualObTest, HitsGoToTheFrontmostSelectableObject) {
    // A frame that is transparent to hits, holding a solid child that does not take them itself.
    struct Case {
        bool transparent;
        VisualPoint point;
        const char* expected;
    };
    const Case cases[] = {
        {true, {65, 65}, "frame"},  // over the solid child: the frame takes the hit
        {true, {120, 120}, "view"}, // nothing solid under the frame there
        {false, {120, 120}, "frame"}, {false, {65, 65}, "frame"}, {true, {300, 20}, "view"},
    };
    view.edit = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.point.x << "," << c.point.y << (c.transparent ? " transparent" : ""));
        auto* frame = new GroupLoose;
        frame->SetRect({50, 50, 150, 150});
        frame->SetFlags(VF_OWNED | VF_SELECTABLE | (c.transparent ? uint32_t{VF_HIT_TRANSPARENT} : 0u), true);
        frame->AddItem(Loose({10, 10, 30, 30}));
        view.AddChild(frame, true);
        frame->Open();
        CVisualOb* hit = view.FindObjectAt(c.point.x, c.point.y);
        EXPECT_STREQ(hit == frame ? "frame" : hit == &view ? "view" : "other", c.expected);
        view.DestroyChild(frame);
    }
}

TEST_F(VisualObTest, KeysGoToTheFocusObjectOrTheKeyTarget) {
    box* focused = Loose({0, 0, 10, 10});
    box* target = Loose({20, 0, 30, 10});
    view.AddChild(focused, false);
    view.AddChild(target, false);
    view.OpenChildren();
    CVisualOb::SetKeyTarget(target);
    view.OnKeyDownRoute('A', 1, 0); // no focus object: the view passes it to the key target
    EXPECT_EQ(target->log, std::vector<std::string>{"key 65"});
    focused->SetFocus();
    view.OnKeyDownRoute('B', 1, 0);
    EXPECT_EQ(focused->log, std::vector<std::string>{"key 66"});
    // The key target is a static pointer, so destroying the visual has to clear it. Otherwise
    // later keys would go to a deleted object.
    view.DestroyChild(target);
    EXPECT_EQ(CVisualOb::GetKeyTarget(), nullptr);
}

TEST_F(VisualObTest, ContextMenusCarryTheModulesCommands) {
    box* b = AddBox({10, 10, 50, 40}, 0);
    b->selectable_always = true;
    CUG* module = b->GetDocObject();

    // Scripts the choice in advance: the fake menu returns this command as if the user had picked
    // it.
    ui.popup_menu_answers = {ID_UG_MUTE};
    view.OnContextMenuRoute(500, 600, 20, 25);
    ASSERT_EQ(ui.popup_menus.size(), 1u);
    bool has_connect = false;
    for (const platform::PopupMenuItem& item : ui.popup_menus[0]) has_connect |= item.id == ID_UG_CONNECT;
    EXPECT_TRUE(has_connect);
    EXPECT_TRUE(module->GetMuteByte());
    EXPECT_EQ(CVisualOb::GetContextMenuObject(), nullptr);
    // The point is kept in the box's coordinates: (20, 25) less the box's corner (10, 10).
    EXPECT_EQ(CVisualOb::GetLastMousePoint(), (VisualPoint{10, 15}));

    // Insert commands belong to the container: they climb to the view in its coordinates.
    ui.popup_menu_answers = {ID_INSERT_FIRST};
    view.OnContextMenuRoute(500, 600, 20, 25);
    // The same point reaches the view as (20, 25), so the box's corner is added again as the
    // command climbs.
    EXPECT_EQ(view.commands, (std::vector<test_view::command>{{ID_INSERT_FIRST, 20, 25}}));

    // A visual that dies while its menu is open gets no command.
    CVisualOb::SetContextMenuObject(b);
    module->Delete();
    EXPECT_EQ(CVisualOb::GetContextMenuObject(), nullptr);
    // With the menu object cleared there is no receiver, and the call has to return without using
    // the deleted box.
    CVisualOb::SendContextMenuCommand(ID_UG_MUTE, 0, 0);
}

// Only the metadata text matters to the test: it supplies the three labels of the menu. The other
// methods return fixed answers, and the setters drop what they are given.
class enum_parameter : public generic_parameter {
  public:
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return true; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return "0"; }
    void set_value_text(const std::string&) override {}
    std::string get_name() override { return "Program Name"; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return 0; }
    std::string get_metadata_text() override { return "Low,Mid,High"; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }
};

TEST_F(VisualObTest, TheChoiceMenuListsEveryValueWithItsCommand) {
    box* b = Loose({10, 10, 50, 40});
    view.AddChild(b, true);
    b->Open();
    enum_parameter parameter;
    ui.popup_menu_answers = {ID_CHOICE_FIRST + 2};
    b->PopupChoiceMenu(100, 100, parameter);
    ASSERT_EQ(ui.popup_menus.size(), 1u);
    std::vector<std::pair<int, std::string>> items;
    for (const platform::PopupMenuItem& item : ui.popup_menus[0]) items.emplace_back(item.id, item.text);
    // Labels count from 1 but command numbers from ID_CHOICE_FIRST, which is 34927 here. The third
    // value is therefore shown as 3 and sends 34927 + 2 = 34929, the command found in the box's
    // log below.
    EXPECT_EQ(items, (std::vector<std::pair<int, std::string>>{
                         {34927, "1:Low"}, {34928, "2:Mid"}, {34929, "3:High"}}));
    EXPECT_EQ(b->log, std::vector<std::string>{"command 34929"});
}

// A group that can be hit itself and has a text of its own, so a tip from the group can be told
// from one of its child.
class tipped : public GroupLoose {
  public:
    bool IsSelectable() override { return true; }
    std::string GetToolTipText() override { return "Group tip"; }
};

TEST_F(VisualObTest, ToolTipsComeOnlyFromObjectsThatHaveOne) {
    auto* group = new tipped;
    group->SetRect({50, 50, 150, 150});
    group->SetFlags(VF_OWNED | VF_TOOL_TIP, true);
    box* child = Loose({10, 10, 30, 30});
    child->selectable_always = true;
    group->AddItem(child);
    view.AddChild(group, true);
    group->Open();
    // The child covers 60 to 80 in the view and has no tip flag. It hides the group's tip instead
    // of letting it through, and -1 with an empty text means no tip.
    const platform::ToolTipAnswer over_child = view.OnToolHitTest({65, 65});
    EXPECT_EQ(over_child.tool, -1);
    EXPECT_EQ(over_child.text, "");
    const platform::ToolTipAnswer over_group = view.OnToolHitTest({120, 70});
    // The tool number is the address of the object that gives the tip, which makes it different
    // for each visual.
    EXPECT_EQ(over_group.tool, reinterpret_cast<intptr_t>(group));
    EXPECT_EQ(over_group.text, "Group tip");
    // With VF_PARENT_TIP the child answers with its parent's text, so the point that gave nothing
    // before now shows the group's tip.
    child->SetFlags(VF_TOOL_TIP | VF_PARENT_TIP, true);
    EXPECT_EQ(view.OnToolHitTest({65, 65}).text, "Group tip");
}

// The reach is half the width but at least 1: width 4 takes a point 2 away and not one 3 away, and
// width 1 still takes one 1 away. For the diagonal, (6, 4) is 2 / 1.414 = 1.41 from the line,
// beyond the reach of 1 at width 2 but within the 2 at width 4. A segment of zero length is not
// hit even at its own point.
TEST(PointNearSegment, CountsPointsWithinHalfTheWidth) {
    struct Case {
        int x0, y0, x1, y1, px, py, width;
        bool near;
    };
    const Case cases[] = {
        {0, 0, 100, 0, 50, 2, 4, true},   {0, 0, 100, 0, 50, 3, 4, false},
        {0, 0, 100, 0, 102, 0, 4, true}, // beyond the end, inside the grown box
        {0, 0, 100, 0, 103, 0, 4, false}, {0, 0, 100, 0, 50, 1, 1, true}, // half width at least 1
        {0, 0, 100, 0, 50, 2, 1, false},  {5, 5, 5, 5, 5, 5, 4, false},   // zero length
        {0, 0, 10, 10, 6, 4, 2, false},                                   // 1.41 from the line
        {0, 0, 10, 10, 6, 4, 4, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(point_near_segment(c.x0, c.y0, c.x1, c.y1, c.px, c.py, c.width), c.near)
            << c.px << "," << c.py << " width " << c.width;
}

// On the button's number, which none of the program's elements registers: the makers that an
// earlier test of this program installed stay as they are.
TEST(PanelWidgetFactory, MakesOnlyRegisteredWidgetNumbers) {
    EXPECT_EQ(create_panel_widget(PANEL_WIDGET_BUTTON), nullptr);
    EXPECT_TRUE(register_panel_widget(PANEL_WIDGET_BUTTON, [] { return std::make_unique<NonVisualOb>(); }));
    EXPECT_NE(create_panel_widget(PANEL_WIDGET_BUTTON), nullptr);
    // Number 6 is refused although the maker is valid, and the refusal stores nothing, so creating
    // it still gives null.
    EXPECT_FALSE(register_panel_widget(6, [] { return std::make_unique<NonVisualOb>(); }));
    EXPECT_EQ(create_panel_widget(6), nullptr);
    EXPECT_EQ(create_panel_widget(0), nullptr);
    // Registering an empty maker removes the entry, which leaves the shared table without a button
    // maker, as the test found it.
    register_panel_widget(PANEL_WIDGET_BUTTON, nullptr);
    EXPECT_EQ(create_panel_widget(PANEL_WIDGET_BUTTON), nullptr);
}

} // namespace
} // namespace kv::test

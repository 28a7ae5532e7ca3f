// A container's visual: which objects a press selects, what a drag moves, the arrow-key nudge,
// and the child visuals it keeps in step with the container.

#include "panel_fixture.h"
#include "panels/my_view_base.h"
#include "platform/gui/input.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace kv::test {

namespace {

class MyViewBaseTest : public PanelTest {
  protected:
    MyViewBaseTest() {
        view.edit = true;
        shown = new CMyView_base(document.GetMainContainer());
        shown->SetFlags(VF_OWNED | VF_WANTS_FOCUS, true);
        shown->SetRect({0, 0, 400, 300});
        view.AddOwnedChild(shown, true);
        shown->Open();
        for (int i = 0; i < 3; ++i) boxes.push_back(AddBoxIn({20 + 100 * i, 40, 80 + 100 * i, 60}));
    }
    box* AddBoxIn(const VisualRect& rect) {
        auto* b = new box(AddModule(rect));
        b->SetFlags(VF_MOVABLE | VF_SELECTABLE_BOX | VF_OWNED, true);
        shown->AddChild(b, false);
        b->Open();
        return b;
    }
    // Which of the three boxes are selected, as "100" and so on.
    std::string selection() {
        std::string s;
        for (box* b : boxes) s += b->IsSelected() ? '1' : '0';
        return s;
    }
    void click(int index, unsigned keys, int dx = 0, int dy = 0) {
        const VisualRect r = boxes[static_cast<size_t>(index)]->GetRect();
        const int x = r.left + 5, y = r.top + 5;
        view.OnLButtonDownRoute(platform::mk_lbutton | keys, x, y);
        if (dx != 0 || dy != 0) view.OnMouseMoveRoute(platform::mk_lbutton | keys, x + dx, y + dy);
        view.OnLButtonUpRoute(keys, x + dx, y + dy);
        clock.advance_ms(2000); // no double clicks
    }

    CMyView_base* shown = nullptr;
    std::vector<box*> boxes;
};

TEST_F(MyViewBaseTest, PressesSelectAloneAddWithShiftToggleWithCtrl) {
    struct Step {
        int box;
        unsigned keys;
        const char* after;
    };
    const Step steps[] = {
        {0, 0, "100"},
        {1, platform::mk_shift, "110"},
        {2, platform::mk_shift, "111"},
        {1, platform::mk_control, "101"},
        {1, platform::mk_control, "111"},
        {2, 0, "001"}, // a plain press on a selected box, released without a move
        {0, platform::mk_control, "101"},
        {1, 0, "010"},
    };
    for (const Step& s : steps) {
        click(s.box, s.keys);
        EXPECT_EQ(selection(), s.after) << "box " << s.box << " keys " << s.keys;
    }
}

TEST_F(MyViewBaseTest, ADragFromASelectedBoxMovesAndKeepsTheWholeSelection) {
    click(0, 0);
    click(1, platform::mk_shift);
    const VisualRect a = boxes[0]->GetRect(), b = boxes[1]->GetRect();
    click(1, 0, 24, 16);
    EXPECT_EQ(selection(), "110");
    EXPECT_EQ(boxes[0]->GetRect(), a.offset(24, 16));
    EXPECT_EQ(boxes[1]->GetRect(), b.offset(24, 16));
    // One undo step for the drag.
    EXPECT_TRUE(undo->CanUndo());
}

TEST_F(MyViewBaseTest, ArrowKeysNudgeTheSelectionOnePixelEvenWithTheGridOn) {
    view.grid = 8;
    click(0, 0);
    click(2, platform::mk_shift);
    const VisualRect a = boxes[0]->GetRect(), c = boxes[2]->GetRect(), b = boxes[1]->GetRect();
    struct Key {
        unsigned key;
        VisualPoint step;
    };
    const Key keys[] = {{platform::vk_right, {1, 0}},
                        {platform::vk_down, {0, 1}},
                        {platform::vk_left, {-1, 0}},
                        {platform::vk_up, {0, -1}},
                        {platform::vk_up, {0, -1}}};
    VisualPoint total{};
    for (const Key& k : keys) {
        shown->OnKeyDown(k.key, 1, 0);
        total = {total.x + k.step.x, total.y + k.step.y};
        EXPECT_EQ(boxes[0]->GetRect(), a.offset(total.x, total.y)) << k.key;
        EXPECT_EQ(boxes[2]->GetRect(), c.offset(total.x, total.y)) << k.key;
    }
    EXPECT_EQ(boxes[1]->GetRect(), b);
    // The grid is back for the mouse.
    EXPECT_EQ(shown->GetGridSize(), 8);
}

TEST_F(MyViewBaseTest, ContainerNoticesAddRebuildAndDropChildVisuals) {
    // A module added to the container gets a visual only through its own factory (none here).
    CUG* added = AddModule({200, 200, 220, 220});
    EXPECT_EQ(shown->FindVisualOf(added), nullptr);
    // A module that leaves the container loses its visual.
    CUG* module = boxes[1]->GetDocObject();
    ASSERT_EQ(shown->FindVisualOf(module), boxes[1]);
    module->Delete();
    EXPECT_EQ(shown->GetChildren().size(), 2u);
    boxes.erase(boxes.begin() + 1);
    // The container's end leaves the visual without a container.
    document.DeleteContents();
    EXPECT_EQ(shown->GetContainer(), nullptr);
}

// The container's "to the front" and "to the back" move the visuals of the module named, open
// ones only; a module shown twice moves both; a visual taken out and put back is found again.
TEST_F(MyViewBaseTest, FrontAndBackMoveTheVisualsOfTheModuleNamed) {
    CContainer& main = *document.GetMainContainer();
    const auto place = [&](const CVisualOb* visual) {
        const VisualList& list = shown->GetChildren();
        return static_cast<int>(std::distance(list.begin(), std::find(list.begin(), list.end(), visual)));
    };
    const int last = static_cast<int>(shown->GetChildren().size()) - 1;
    main.Notify(NOTIFY_MOVED_TO_FRONT, reinterpret_cast<intptr_t>(boxes[2]->GetDocObject()));
    EXPECT_EQ(place(boxes[2]), 0);
    main.Notify(NOTIFY_MOVED_TO_BACK, reinterpret_cast<intptr_t>(boxes[2]->GetDocObject()));
    EXPECT_EQ(place(boxes[2]), last);

    boxes[0]->Close();
    main.Notify(NOTIFY_MOVED_TO_BACK, reinterpret_cast<intptr_t>(boxes[0]->GetDocObject()));
    EXPECT_NE(place(boxes[0]), last) << "a closed visual stays where it is";
    boxes[0]->Open();

    auto* twin = new box(boxes[1]->GetDocObject());
    twin->SetFlags(VF_OWNED, true);
    shown->AddChild(twin, false);
    twin->Open();
    main.Notify(NOTIFY_MOVED_TO_FRONT, reinterpret_cast<intptr_t>(boxes[1]->GetDocObject()));
    EXPECT_LE(place(boxes[1]), 1);
    EXPECT_LE(place(twin), 1);
    shown->DestroyChild(twin);

    CVisualOb* again = boxes[1];
    shown->RemoveChild(again);
    EXPECT_EQ(shown->FindVisualOf(again->GetDocObject()), nullptr);
    shown->AddChild(again, false);
    EXPECT_EQ(shown->FindVisualOf(again->GetDocObject()), again);
}

// Between two paints a view sends its window the first areas apart and then their bounding box,
// and an area inside the bounds sent already goes no more (a paste invalidates every plug of
// thousands of boxes). Whatever was invalidated still reaches the window: after the view moved in
// it, after a paint, and once the view opens.
TEST_F(MyViewBaseTest, EveryInvalidatedAreaReachesTheWindowBeforeThePaint) {
    const auto sent = [&](const VisualRect& area) {
        const VisualRect place = shown->GetRect();
        const VisualRect in_window = area.offset(place.left, place.top);
        return std::any_of(view.repaints.begin(), view.repaints.end(),
                           [&](const VisualRect& r) { return r.unite(in_window) == r; });
    };
    const auto fill = [&] {
        for (int i = 0; i <= CMyView_base::areas_kept_apart; ++i)
            shown->InvalidateRect({10 + i, 10 + i, 12 + i, 12 + i});
    };
    const VisualRect inside{20, 20, 30, 30};
    fill();
    view.repaints.clear();
    shown->InvalidateRect(inside);
    EXPECT_TRUE(view.repaints.empty()) << "inside the bounds sent since the paint";
    shown->InvalidateRect({100, 100, 110, 110});
    EXPECT_TRUE(sent({100, 100, 110, 110})) << "the bounds grew";

    struct Step {
        const char* between; // what happens after the bounds were sent
        std::function<void()> act;
    };
    const Step steps[] = {
        {"the view moved in its window",
         [&] {
             shown->SetRect({7, 5, 407, 305});
         }},
        {"a paint",
         [&] {
             platform::Surface surface(400, 300);
             platform::DeviceContext dc(surface);
             shown->Paint(dc);
         }},
        {"the view closed and opened again",
         [&] {
             shown->Close();
             fill();
             shown->Open();
         }},
    };
    for (const Step& step : steps) {
        fill();
        step.act();
        view.repaints.clear();
        shown->InvalidateRect(inside);
        EXPECT_TRUE(sent(inside)) << step.between;
    }
}

} // namespace
} // namespace kv::test

// Document windows in the frame: placement under program control, reports of the rest,
// cascade, tile, activation and closing.

#include "platform/gui/mdi_frame.h"

#include "platform/gui/event_injection.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "platform/gui/native_control.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kv::platform {
namespace {

class MdiFrameTest : public test::GuiTest {};

struct FrameLog : ChildFrameHandler {
    std::vector<Rect> placements;
    std::vector<bool> activations;
    int closes = 0;
    void OnPlacementChanged(const Rect& frame, bool) override { placements.push_back(frame); }
    void OnActivate(bool active) override { activations.push_back(active); }
    void OnClose() override { ++closes; }
};

TEST_F(MdiFrameTest, ChildFramesFollowProgramPlacementAndReportTheRest) {
    WindowHandler view_a, view_b, view_c; // handlers outlive the frame
    FrameLog log_a, log_b, log_c;
    MdiFrame frame;
    frame.MoveWindow({0, 0, 800, 600});
    frame.ShowWindow(true);
    process_gui_events();
    ChildFrame& a = frame.CreateChild(view_a, log_a, "Structure", {10, 20, 310, 220});
    ChildFrame& b = frame.CreateChild(view_b, log_b, "Panel", {40, 60, 440, 360});
    process_gui_events();
    EXPECT_EQ(a.GetFrameRect(), (Rect{10, 20, 310, 220}));
    EXPECT_TRUE(log_a.placements.empty()); // made where the program asked: nothing to report

    a.MoveFrame({50, 50, 250, 150});
    EXPECT_EQ(a.GetFrameRect(), (Rect{50, 50, 250, 150}));
    EXPECT_TRUE(log_a.placements.empty());
    EXPECT_GT(a.View().GetClientRect().width(), 0);
    EXPECT_LT(a.View().GetClientRect().width(), 200); // the view sits inside the frame's borders

    // Cascading and tiling move the frames as a user would: each hears its new place.
    frame.Cascade();
    process_gui_events();
    ASSERT_FALSE(log_a.placements.empty());
    ASSERT_FALSE(log_b.placements.empty());
    EXPECT_EQ(log_b.placements.back(), b.GetFrameRect());
    EXPECT_NE(a.GetFrameRect().left, b.GetFrameRect().left);

    ChildFrame& c = frame.CreateChild(view_c, log_c, "Panel 2", {0, 0, 100, 100});
    frame.Tile();
    process_gui_events();
    const Rect area = frame.GetDocumentArea();
    const std::vector<ChildFrame*> children = frame.Children();
    ASSERT_EQ(children.size(), 3u);
    for (size_t i = 0; i < children.size(); ++i) {
        const Rect r = children[i]->GetFrameRect();
        EXPECT_EQ(r.intersect(area), r) << i;
        for (size_t j = i + 1; j < children.size(); ++j)
            EXPECT_TRUE(r.intersect(children[j]->GetFrameRect()).empty()) << i << " and " << j;
    }

    // Activation: one active frame at a time, each told when it gains or loses it.
    a.Activate();
    process_gui_events();
    EXPECT_EQ(frame.GetActiveChild(), &a);
    log_b.activations.clear();
    b.Activate();
    process_gui_events();
    EXPECT_EQ(frame.GetActiveChild(), &b);
    EXPECT_TRUE(b.IsActive());
    EXPECT_FALSE(a.IsActive());
    EXPECT_EQ(log_a.activations.back(), false);
    EXPECT_EQ(log_b.activations, (std::vector<bool>{true}));

    frame.CloseChild(c);
    EXPECT_EQ(log_c.closes, 1);
    EXPECT_EQ(frame.Children().size(), 2u);
}

// Beside a maximised frame a sizable one opens maximised too, its placement kept for when it is
// restored; a fixed one has the maximised frame restored and opens with its own border and title.
TEST_F(MdiFrameTest, FramesOpenedBesideAMaximisedOne) {
    WindowHandler views[3];
    FrameLog logs[3];
    MdiFrame frame;
    frame.MoveWindow({0, 0, 800, 600});
    frame.ShowWindow(true);
    process_gui_events();
    ChildFrame& main = frame.CreateChild(views[0], logs[0], "Main", {10, 10, 410, 310});
    process_gui_events();
    main.SetMaximised(true);
    process_gui_events();
    ASSERT_TRUE(main.IsMaximised());

    ChildFrame& voices = frame.CreateChild(views[1], logs[1], "Voices", {0, 0, 0, 0});
    voices.MoveFrame({30, 40, 330, 290}); // placed by the program once its view is built
    process_gui_events();
    EXPECT_TRUE(voices.IsMaximised());
    const Rect area = frame.GetDocumentArea();
    EXPECT_EQ(voices.GetFrameRect(), area);
    voices.SetMaximised(false);
    process_gui_events();
    EXPECT_EQ(voices.GetFrameRect(), (Rect{30, 40, 330, 290}));
    voices.SetMaximised(true);
    process_gui_events();

    logs[1].placements.clear();
    ChildFrame& pane = frame.CreateChild(views[2], logs[2], "Properties", {50, 60, 350, 360}, false);
    process_gui_events();
    EXPECT_FALSE(pane.IsMaximised());
    EXPECT_FALSE(voices.IsMaximised());
    EXPECT_FALSE(main.IsMaximised());
    EXPECT_EQ(pane.GetFrameRect(), (Rect{50, 60, 350, 360}));
    EXPECT_LT(pane.View().GetClientRect().height(), 300 - 10) << "the pane has its title bar";
    // The restored frame hears its new place once its view has its restored size.
    ASSERT_FALSE(logs[1].placements.empty());
    EXPECT_EQ(logs[1].placements.back(), (Rect{30, 40, 330, 290}));
    EXPECT_LT(voices.View().GetClientRect().width(), 300);
}

// Cascading and tiling from any state leave every frame with room for its view, each frame's
// title bar in sight.
TEST_F(MdiFrameTest, CascadeAndTileKeepEveryFrameWhole) {
    WindowHandler views[3];
    FrameLog logs[3];
    MdiFrame frame;
    frame.MoveWindow({0, 0, 900, 700});
    frame.ShowWindow(true);
    process_gui_events();
    ChildFrame& a = frame.CreateChild(views[0], logs[0], "Main", {0, 0, 500, 420});
    ChildFrame& b = frame.CreateChild(views[1], logs[1], "Voices", {40, 40, 540, 460});
    ChildFrame& pane = frame.CreateChild(views[2], logs[2], "Properties", {100, 100, 350, 300}, false);
    process_gui_events();
    frame.Tile();
    process_gui_events();
    const Rect tiled_pane = pane.GetFrameRect();
    frame.Cascade();
    process_gui_events();
    std::vector<int> tops;
    for (ChildFrame* child : frame.Children()) {
        const Rect r = child->GetFrameRect();
        EXPECT_GT(child->View().GetClientRect().height(), 100) << r.left << "," << r.top;
        EXPECT_GT(child->View().GetClientRect().width(), 100) << r.left << "," << r.top;
        tops.push_back(r.top);
    }
    // The sizable frames share the cascade's size; the fixed one keeps its own.
    EXPECT_EQ(a.GetFrameRect().width(), b.GetFrameRect().width());
    EXPECT_EQ(a.GetFrameRect().height(), b.GetFrameRect().height());
    EXPECT_EQ(pane.GetFrameRect().width(), tiled_pane.width());
    EXPECT_EQ(pane.GetFrameRect().height(), tiled_pane.height());
    std::sort(tops.begin(), tops.end());
    EXPECT_TRUE(std::adjacent_find(tops.begin(), tops.end()) == tops.end()) << "two title bars at one height";
}

// The frame's accelerators: every key they hear, all used up.
struct AcceleratorLog : MdiFrameHandler {
    std::vector<std::pair<unsigned, unsigned>> keys;
    bool OnKeyDown(unsigned key, unsigned flags) override {
        keys.emplace_back(key, flags);
        return true;
    }
};

struct NoNotes : NativeControlHandler {
    void OnControlNotify(NativeControl&, NativeNotify) override {}
};

// A key as the window system delivers it, down and up.
void press(unsigned key, unsigned flags = 0, std::string_view text = {}) {
    ASSERT_TRUE(inject_key_to_active_window(true, key, flags, text)) << "no active window";
    inject_key_to_active_window(false, key, flags, text);
    process_gui_events();
}

// A field in a document window as the panes show one: a window of its own holding an edit.
class FrameKeysTest : public MdiFrameTest {
  protected:
    void SetUp() override {
        frame.SetHandler(&accelerators);
        frame.MoveWindow({0, 0, 600, 400});
        frame.ShowWindow(true);
        process_gui_events();
        child = &frame.CreateChild(view, child_log, "Properties", {10, 10, 410, 310});
        field_window = std::make_unique<Window>(field_handler, &child->View());
        field_window->MoveWindow({10, 10, 210, 34});
        field_window->ShowWindow(true);
        field = std::make_unique<NativeControl>(NativeKind::edit, *field_window, notes);
        field->MoveWindow({0, 0, 200, 24});
        process_gui_events();
    }
    void TearDown() override {
        field.reset();
        field_window.reset();
    }

    WindowHandler view, field_handler;
    FrameLog child_log;
    NoNotes notes;
    AcceleratorLog accelerators;
    MdiFrame frame;
    ChildFrame* child = nullptr;
    std::unique_ptr<Window> field_window;
    std::unique_ptr<NativeControl> field;
};

TEST_F(FrameKeysTest, AFocusedFieldTakesItsKeysAndTheAcceleratorsGetTheRest) {
    // Focusing the field's window (a click into it, Tab from the field before) focuses the field.
    field_window->SetFocus();
    process_gui_events();
    ASSERT_TRUE(field->HasFocus());
    ASSERT_TRUE(field_window->HasFocus());

    struct typed {
        unsigned key;
        unsigned flags;
        const char* text;
        const char* shown; // the field's text after the key
    };
    const typed keys[] = {
        {'A', 0, "a", "a"},
        {vk_space, 0, " ", "a "},
        {'B', mk_shift, "B", "a B"},
        {vk_back, 0, "", "a "},
        {vk_home, 0, "", "a "},
        {vk_delete, 0, "", " "},
        {'A', mk_control, "\x01", " "}, // selects the whole text...
        {'7', 0, "7", "7"},             // ...which the next character replaces
        {'Z', mk_control, "\x1a", " "}, // the field's own undo
        {vk_end, 0, "", " "},
        {vk_left, 0, "", " "},
        {'9', 0, "9", "9 "},
    };
    for (const typed& k : keys) {
        press(k.key, k.flags, k.text);
        EXPECT_EQ(field->GetWindowText(), k.shown) << "after key " << k.key << " flags " << k.flags;
    }
    EXPECT_TRUE(accelerators.keys.empty())
        << "the accelerators heard " << accelerators.keys.size() << " keys typed into the field, the first "
        << (accelerators.keys.empty() ? 0 : accelerators.keys[0].first);

    // Keys a field has no use for still reach the accelerators from it.
    press(vk_f1 + 4);
    press('S', mk_control, "\x13");
    EXPECT_EQ(accelerators.keys,
              (std::vector<std::pair<unsigned, unsigned>>{{vk_f1 + 4, 0}, {'S', mk_control}}));
    EXPECT_EQ(field->GetWindowText(), "9 ");

    // With the document window's own view focused the same keys are the accelerators'.
    accelerators.keys.clear();
    child->View().SetFocus();
    process_gui_events();
    ASSERT_FALSE(field->HasFocus());
    press(vk_space, 0, " ");
    press('A', mk_control, "\x01");
    press(vk_delete);
    EXPECT_EQ(accelerators.keys,
              (std::vector<std::pair<unsigned, unsigned>>{{vk_space, 0}, {'A', mk_control}, {vk_delete, 0}}));
    EXPECT_EQ(field->GetWindowText(), "9 ");
}

} // namespace
} // namespace kv::platform

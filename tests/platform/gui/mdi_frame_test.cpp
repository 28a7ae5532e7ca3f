// Document windows in the frame: placement under program control, reports of the rest,
// cascade, tile, activation and closing.

#include "platform/gui/mdi_frame.h"

#include "platform/gui/gui_thread.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <string>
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

} // namespace
} // namespace kv::platform

// Bitmap panel elements: positions by image kind (whole segments for the panel widget, fractions
// for the "Image2" visual), one write per user action, the pixel-exact hit test that lets a
// knob's transparent corners pass clicks on, a file name changed while shown, and the placeholder.

#include "panels/bmp_ctrl.h"
#include "panels/bmp_elements.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"

#include "tests/panels/element_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::test {
namespace {

// Each strip stands for one way of answering the mouse, so a test picks its behaviour by file
// name. The variables below are shared by all widgets made through Widget(), and a new widget
// starts from the position the last one left, which is why tests reset position and destroy a
// widget before placing the next.
class BmpElementTest : public ElementTest {
  protected:
    BmpElementTest() {
        // The final true is passed for this strip alone; the hit test further down relies on it
        // for the transparent corner pixel in each frame.
        skin->AddImage(element_strip("knob10", 12, 12, 10, CAnimBitmap::kind_knob, 3, true));
        skin->AddImage(element_strip("hknob", 12, 12, 5, CAnimBitmap::kind_knob, 1));
        skin->AddImage(element_strip("vknob", 12, 12, 5, CAnimBitmap::kind_knob, 0));
        skin->AddImage(element_strip("click", 10, 10, 2, CAnimBitmap::kind_knob, 2));
        skin->AddImage(element_strip("button", 10, 10, 2, CAnimBitmap::kind_button, 2));
        skin->AddImage(element_strip("step4", 10, 10, 4, CAnimBitmap::kind_knob, 4));
        skin->AddImage(element_strip("single", 10, 10, 1, CAnimBitmap::kind_knob, 4));
        // The bar needs more than element_strip sets, so its description is read, extended and
        // written back before the skin gets it. With segment_count 4 and 8 pixels a segment, the
        // tests expect five segments: 5 x 8 = 40, the full frame height.
        CAnimBitmap* bar = element_strip("bar", 8, 40, 2, CAnimBitmap::kind_bar_graph, -1);
        skin_image_description d = bar->GetDescription();
        d.segment_count = 4;
        d.handle_range_first = 1;
        d.handle_range_second = 8;
        bar->SetDescription(d);
        skin->AddImage(bar);
    }

    // A panel widget showing the file, its position and frame count bound to the test's variables.
    CMyBmpCtrl2* Widget(const std::string& file, VisualPoint at = {0, 0}) {
        // Everything is attached before Place, so the element already has its file and value when
        // it is shown. The name is set before it is attached, so the element first sees the
        // requested file and not one left by an earlier widget.
        auto* e = new CMyBmpCtrl2;
        e->PositionControl().attach_to(&position);
        e->FrameCountControl().attach_to(&frames);
        e->MouseDownControl().attach_to(&mouse_down);
        name.set_value(file);
        e->FilenameControl().attach_to(&name);
        return Place(e, at);
    }

    // The counted types add a writes counter to an ordinary variable, which lets a test tell one
    // write from several that end at the same value. Setting a variable from the test counts too,
    // so the counters are cleared after the set-up.
    counted_float position;
    counted_variable<int, MetaData_none> frames;
    counted_bool mouse_down;
    counted_text name;
};

// A knob's position is its frame index times the frame height, so a two-frame "click" at 1.0 gives
// floor(1 x 1.0 + 0.5) = 1 and 10 pixels. The two classes differ on the bar: half of five segments
// is 2.5, which the widget cuts to 2 x 8 = 16 while Image2 keeps 2.5 x 8 = 20.
TEST_F(BmpElementTest, PositionsByKindWholeSegmentsForTheWidgetFractionsForImage2) {
    const struct {
        const char* file;
        float value;
        int32_t widget, image2;
    } cases[] = {
        {"knob10", 0.5f, 5 * 12, 5 * 12}, // frame floor(9 x 0.5 + 0.5) = 5
        {"knob10", 0.0f, 0, 0},
        {"knob10", 1.0f, 9 * 12, 9 * 12},
        {"knob10", 0.05f, 0, 0}, // 0.45 + 0.5 < 1
        {"bar", 0.5f, 16, 20},   // 2 whole segments of 8; 2.5 segments
        {"bar", 1.0f, 40, 40},
        {"bar", 0.0f, 0, 0},
        {"click", 1.0f, 10, 10}, // the pressed frame of a two-frame knob
        {"button", 1.0f, 0, 0},  // only knobs and bars have a position
    };
    for (const auto& c : cases) {
        // Starting a quarter off makes the later set_value a real change, so the positions checked
        // come from an update while shown and not from the first load.
        counted_float v(c.value + 0.25f);
        counted_text file(c.file);
        auto* widget = new CMyBmpCtrl2;
        widget->PositionControl().attach_to(&v);
        widget->FilenameControl().attach_to(&file);
        Place(widget, {0, 0});
        auto* image2 = new CMyBmpCtrl3;
        // The position is attached through the CMyBmpCtrl2 base, but the file name goes into a
        // variable that the visual holds itself, so there is nothing to attach for it.
        static_cast<CMyBmpCtrl2*>(image2)->PositionControl().attach_to(&v);
        image2->FilenameVariable().set_value(c.file);
        Place(image2, {50, 0});
        v.set_value(c.value);
        EXPECT_EQ(widget->GetPosition(), c.widget) << c.file << " at " << c.value;
        EXPECT_EQ(image2->GetPosition(), c.image2) << c.file << " at " << c.value;
        // Both elements go before v and file, the locals they are bound to, leave scope at the end
        // of the pass.
        panel->DestroyChild(widget);
        panel->DestroyChild(image2);
    }
}

// A plain drag is worth 0.005 per pixel and one with Ctrl 0.001, so 100 pixels give 0.5 or 0.1.
// The last case moves 400 pixels, worth 2.0, but from 0.25 just 0.75 is left before the limit.
TEST_F(BmpElementTest, DragsWriteTheValueOncePerMoveAndLeaveTheMouseState) {
    const struct {
        const char* file;
        unsigned flags;
        VisualPoint to;
        float gained;
    } cases[] = {
        {"hknob", 0, {102, 2}, 0.5f}, // 100 pixels right
        {"hknob", platform::mk_control, {102, 2}, 0.1f},
        {"vknob", 0, {2, -38}, 0.2f}, // 40 pixels up
        {"vknob", platform::mk_control, {2, 42}, -0.04f},
        {"hknob", 0, {402, 2}, 0.75f}, // limited at 1
    };
    for (const auto& c : cases) {
        position.set_value(0.25f);
        CMyBmpCtrl2* e = Widget(c.file);
        // Cleared after the set-up, because setting the start value above was itself a counted
        // write.
        position.writes = 0;
        mouse_down.writes = 0;
        e->OnLButtonDown(platform::mk_lbutton, 2, 2);
        EXPECT_TRUE(mouse_down.get_value());
        e->OnMouseMove(platform::mk_lbutton | c.flags, c.to.x, c.to.y);
        e->OnLButtonUp(c.flags, c.to.x, c.to.y);
        // Keeps the press of the next pass from pairing with this one as a double click.
        clock.advance_ms(1000);
        EXPECT_NEAR(position.get_value(), 0.25f + c.gained, 1e-5)
            << c.file << " to " << c.to.x << "," << c.to.y;
        EXPECT_EQ(position.writes, 1) << "one move, one write";
        EXPECT_FALSE(mouse_down.get_value());
        EXPECT_EQ(mouse_down.writes, 2) << "down, then up";
        panel->DestroyChild(e);
    }
}

TEST_F(BmpElementTest, ClicksShowThePressedFrameWhileHeldAndStepsCycleTheFrames) {
    CMyBmpCtrl2* button = Widget("click");
    button->OnLButtonDown(platform::mk_lbutton, 2, 2);
    EXPECT_EQ(position.get_value(), 1.0f);
    button->OnLButtonUp(0, 2, 2);
    EXPECT_EQ(position.get_value(), 0.0f) << "a click springs back";
    clock.advance_ms(1000);
    // A press goes to the opposite end from where the value stands: 0 becomes 1 and 1 becomes 0.
    // Writing 1 on every press would leave this click without effect.
    position.set_value(1.0f); // set from outside: a click clears it
    button->OnLButtonDown(platform::mk_lbutton, 2, 2);
    EXPECT_EQ(position.get_value(), 0.0f);
    button->OnLButtonUp(0, 2, 2);
    clock.advance_ms(1000);
    // The space bar follows the same path as the mouse: key down is the press, key up the release
    // that springs back.
    button->DoKeyDown(platform::vk_space, 1, 0);
    EXPECT_EQ(position.get_value(), 1.0f);
    button->DoKeyUp(platform::vk_space, 1, 0);
    EXPECT_EQ(position.get_value(), 0.0f);
    panel->DestroyChild(button);

    position.set_value(0.0f);
    CMyBmpCtrl2* stepper = Widget("step4");
    // Four frames sit at multiples of 1/3, so a step adds a third, and the step after the last
    // frame wraps to 0.
    for (float want : {1.0f / 3, 2.0f / 3, 1.0f, 0.0f}) {
        Click(stepper, 2, 2);
        EXPECT_NEAR(position.get_value(), want, 1e-6);
    }
    panel->DestroyChild(stepper);
    position.set_value(0.0f);
    position.writes = 0;
    CMyBmpCtrl2* single = Widget("single");
    Click(single, 2, 2);
    EXPECT_EQ(position.writes, 0) << "one frame has nowhere to step";
}

// A variable that keeps none of the values written to it: each press tries every frame once and
// stops.
TEST_F(BmpElementTest, AStepPressEndsWhenTheValueIsRefused) {
    class refusing : public variable<float, MetaData_float> {
      public:
        // Counts the attempt and drops the value, so the element reads back the same frame after
        // each try. A loop that waited for the frame to change would never end.
        void set_value(const float&) override { ++tries; }
        int tries = 0;
    } stubborn;
    auto* e = new CMyBmpCtrl2;
    e->PositionControl().attach_to(&stubborn);
    name.set_value("step4");
    e->FilenameControl().attach_to(&name);
    Place(e, {0, 0});
    Click(e, 2, 2);
    // The lower bound shows that the press did try to step; the upper one is the frame count of
    // "step4".
    EXPECT_GE(stubborn.tries, 1);
    EXPECT_LE(stubborn.tries, 4);
}

// Both controls show the same image, so the different answers at their top-left pixel come from
// the hit test alone. The frame is 12 wide, so from x = 100 its last column is 111 and 112 is
// already outside.
TEST_F(BmpElementTest, ATransparentCornerLetsTheClickThroughUnlikeTheClassicControl) {
    CMyBmpCtrl2* element = Widget("knob10", {100, 100});
    auto* classic = new CMyBmpCtrl("knob10", nullptr);
    Place(classic, {200, 100});
    const struct {
        VisualPoint at;
        CVisualOb* hit;
    } cases[] = {
        {{100, 100}, nullptr}, // the element's transparent corner
        {{101, 100}, element}, {{111, 111}, element}, {{112, 100}, nullptr}, // past the frame
        {{200, 100}, classic}, // the classic control takes its whole rectangle
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel->FindObjectAt(c.at.x, c.at.y), c.hit) << c.at.x << "," << c.at.y;
    // Moving to another frame moves the tested pixels with it: every frame has the corner.
    position.set_value(0.7f);
    // At 0.7 the knob shows frame floor(9 x 0.7 + 0.5) = 6, so the pixels tested start 72 rows
    // down the strip.
    EXPECT_EQ(panel->FindObjectAt(100, 100), nullptr);
    EXPECT_EQ(panel->FindObjectAt(105, 105), element);
}

TEST_F(BmpElementTest, AFileNameSetWhileShownLoadsTheImageCountsFramesAndAsksForALayout) {
    name.set_value("");
    CMyBmpCtrl2* e = Widget("");
    EXPECT_EQ(e->GetImage(), nullptr);
    EXPECT_EQ(e->GetPreferredSize(), (VisualSize{20, 20}));
    EXPECT_EQ(panel->FindObjectAt(15, 15), e) << "without an image the whole rectangle takes clicks";
    // Placing the widget may have asked for layouts of its own; clearing them lets the check below
    // count the request made by the new file name.
    panel->relayouts.clear();
    name.set_value("knob10");
    ASSERT_NE(e->GetImage(), nullptr);
    EXPECT_EQ(frames.get_value(), 10);
    EXPECT_EQ(e->GetPreferredSize(), (VisualSize{12, 12}));
    ASSERT_EQ(panel->relayouts.size(), 1u);
    EXPECT_EQ(panel->relayouts[0], e);
    name.set_value("step4");
    EXPECT_EQ(frames.get_value(), 4);
    EXPECT_TRUE(ui.message_boxes.empty());

    // The "Image2" visual hears its own file-name variable.
    auto* image2 = new CMyBmpCtrl3;
    Place(image2, {60, 0});
    EXPECT_EQ(image2->GetImage(), nullptr);
    // Features are found by index in the order Animation Position, Filename, Mouse Down, Frame
    // Count, so 1 is the file name, and the cast below depends on that order.
    ASSERT_NE(image2->FindFeatureB(1), nullptr);
    static_cast<variable_text*>(image2->FindFeatureB(1))->set_value("knob10");
    EXPECT_NE(image2->GetImage(), nullptr);
    EXPECT_EQ(image2->FindFeatureControl(0), &static_cast<CMyBmpCtrl2*>(image2)->PositionControl());
    EXPECT_EQ(image2->FindFeatureB(3), nullptr) << "Frame Count has no holder";
    feature_info info;
    // Unlike the panel widget, this visual describes no features, although they can be found by
    // index.
    EXPECT_FALSE(image2->GetFeature(0, info));
    image2->OnLButtonDown(platform::mk_lbutton, 5, 5);
    EXPECT_TRUE(image2->MouseDownVariable().get_value());
    image2->OnLButtonUp(0, 5, 5);
    EXPECT_FALSE(image2->MouseDownVariable().get_value());
}

TEST_F(BmpElementTest, TheFeaturesAreDescribedInOrder) {
    // The element is never placed on a panel, so the descriptions must not depend on a skin or an
    // image.
    CMyBmpCtrl2 e;
    const struct {
        const char* name;
        int kind;
        const char* text;
        uint8_t relayed;
    } want[] = {{"Animation Position", 6, "", 1},
                {"Filename", 1, "bmp", 0},
                {"Mouse Down", 4, "", 0},
                {"Frame Count", 8, "", 1}};
    int index = 0;
    feature_info info;
    for (const auto& w : want) {
        ASSERT_TRUE(e.GetFeature(index++, info));
        EXPECT_EQ(info.name, w.name);
        EXPECT_EQ(info.kind, w.kind);
        EXPECT_EQ(info.text, w.text);
        EXPECT_EQ(info.flag, w.relayed);
        EXPECT_NE(info.control, nullptr);
    }
    // After the loop index is 4, one past the last feature, which is how a caller listing the
    // features knows to stop.
    EXPECT_FALSE(e.GetFeature(index, info));
}

} // namespace
} // namespace kv::test

// The skinned bitmap control: positions per image kind, clicks, steps (and the step loop that
// must end when a mapper refuses values), drags straight and around the centre, keys, the bar
// graph that never takes the mouse, and the pixels it draws for each kind. The images are made
// here, one solid colour per frame, so the expected pixels follow from the geometry alone.

#include "panels/bmp_ctrl.h"

#include "panels/group.h"
#include "panels/skin.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "support/temp_dir.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// A panel part that knows its skin.
class bmp_skinned_group : public GroupLoose {
  public:
    SkinInfo* GetSkin() override { return skin; }
    SkinInfo* skin = nullptr;
};

// A mapper that keeps what it is given and hands it back (as a parameter would), or refuses
// every value.
class bmp_test_mapper : public control_mapper_bmc {
  public:
    explicit bmp_test_mapper(bool refuse = false) : refuse_(refuse) {}
    void set_position(float x) override {
        ++sets;
        if (refuse_) return;
        held = x;
        if (widget_ != nullptr) widget_->SetPosition(x);
    }
    float get_position() override { return held; }
    std::string get_hint() override { return "hint text"; }
    float held = 0.0f;
    int sets = 0;

  private:
    bool refuse_;
};

constexpr uint32_t frame_colour(int frame) {
    return 0x00102030u + static_cast<uint32_t>(frame) * 0x00200000u;
}

// An image of `frames` solid frames w x h stacked downwards, frame i in frame_colour(i).
CAnimBitmap* strip(const std::string& name, int w, int h, int frames, skin_image_description d) {
    auto* image = new CAnimBitmap(name, 0);
    std::vector<uint32_t> pixels(static_cast<size_t>(w * h * frames));
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < w * h; ++i) pixels[static_cast<size_t>(f * w * h + i)] = frame_colour(f);
    image->SetColourPixels(w, h * frames, std::move(pixels));
    d.frame_width = w;
    d.frame_height = h;
    d.last_frame = frames - 1;
    d.frame_size_given = true;
    image->SetDescription(d);
    return image;
}

skin_image_description described(int kind, int response) {
    skin_image_description d;
    d.kind = kind;
    d.mouse_response = response;
    return d;
}

class BmpCtrlTest : public PanelTest {
  protected:
    BmpCtrlTest() {
        dir.write("default/global.txt", "FONT_CATEGORY normal\nfont-family \"DejaVu Sans\"\nfont-size 12\n");
        skins = std::make_unique<SkinList>(dir.path() + "/");
        SkinInfo* skin = skins->FindSkin("default");
        skin->AddImage(strip("knob5", 20, 10, 5, described(CAnimBitmap::kind_knob, 3)));
        skin->AddImage(strip("step4", 12, 12, 4, described(CAnimBitmap::kind_knob, 4)));
        skin->AddImage(strip("single", 12, 12, 1, described(CAnimBitmap::kind_knob, 4)));
        skin->AddImage(strip("click", 16, 16, 2, described(CAnimBitmap::kind_button, 2)));
        skin_image_description v = described(CAnimBitmap::kind_slider, 0);
        v.handle_range_first = 5;
        v.handle_range_second = 105;
        v.handle_rect = {0, 110, 10, 116}; // the handle lies below the track in the image
        skin->AddImage(strip("vslider", 10, 116, 1, v));
        skin_image_description hz = described(CAnimBitmap::kind_slider, 1);
        hz.handle_range_first = 0;
        hz.handle_range_second = 40;
        hz.handle_rect = {44, 0, 50, 10};
        skin->AddImage(strip("hslider", 50, 10, 1, hz));
        skin_image_description bar = described(CAnimBitmap::kind_bar_graph, -1);
        bar.segment_count = 9;
        bar.handle_range_first = 1;
        bar.handle_range_second = 6;
        skin->AddImage(strip("bar", 8, 60, 2, bar));
        panel = new bmp_skinned_group;
        panel->skin = skin;
        panel->SetFlags(VF_OWNED, true);
        panel->SetRect({0, 0, 400, 300});
        view.AddChild(panel, true);
        panel->Open();
    }

    CMyBmpCtrl* Place(const std::string& image, std::unique_ptr<control_mapper_bmc> mapper = nullptr,
                      VisualPoint at = {0, 0}) {
        auto* c = new CMyBmpCtrl(image, std::move(mapper));
        c->SetFlags(VF_OWNED, true);
        panel->AddItem(c); // the skin is the panel's
        const VisualSize size = c->GetPreferredSize();
        c->SetRect({at.x, at.y, at.x + size.cx, at.y + size.cy});
        c->Open();
        return c;
    }
    // A press and release on the control, far apart in time so that no two make a double click.
    void Click(CMyBmpCtrl* c) {
        c->OnLButtonDown(platform::mk_lbutton, 2, 2);
        c->OnLButtonUp(0, 2, 2);
        clock.advance_ms(1000);
    }

    TempDir dir;
    std::unique_ptr<SkinList> skins;
    bmp_skinned_group* panel = nullptr;
};

TEST_F(BmpCtrlTest, PositionsFollowTheValueByImageKind) {
    const struct {
        const char* image;
        float value;
        int32_t position;
    } cases[] = {
        {"knob5", 37, 10}, // frame (4 x 37 + 50) / 100 = 1, one frame height down
        {"knob5", 100, 40},  {"knob5", 0, 0},       {"knob5", 87.6f, 40}, // rounded to 88: frame 4
        {"vslider", 25, 80}, {"vslider", 0, 105},   {"vslider", 100, 5},  // top at 100 %
        {"hslider", 25, 10}, {"hslider", 100, 40},  {"bar", 50, 30},      // 5 segments of 6 pixels
        {"bar", 100, 60},    {"bar", 0, 0},         {"click", 100, 0},    // buttons have no position
        {"vslider", 140, 5}, {"vslider", -20, 105},                       // beyond the ends: limited
    };
    for (const auto& c : cases) {
        CMyBmpCtrl* control = Place(c.image);
        control->SetValue(c.value);
        EXPECT_EQ(control->GetPosition(), c.position) << c.image << " at " << c.value;
    }
}

// A knob covering only an arc of its strip, as the rotary switch sets it: t = value x span +
// start, wrapped into 0..1, shows frame trunc(t x 5 + 0.5) of five, frame 0 past the last.
TEST_F(BmpCtrlTest, AKnobOnAnArcTakesTheFrameOfItsTurn) {
    const struct {
        float start, span, value;
        int32_t frame;
    } cases[] = {
        {0.25f, 0.5f, 0, 1},   // t = 0.25: 1.75
        {0.25f, 0.5f, 100, 4}, // t = 0.75: 4.25
        {-0.2f, 0.4f, 0, 4},   // t = -0.2 wraps to 0.8: 4.5
        {0.9f, 0.5f, 100, 2},  // t = 1.4 wraps to 0.4: 2.5
        {0.0f, 0.9f, 100, 0},  // t = 0.9: 5.0, past the last frame
    };
    for (const auto& c : cases) {
        CMyBmpCtrl* knob = Place("knob5");
        knob->SetArc(c.start, c.span);
        knob->SetValue(c.value + 1.0f); // so that the next value is a change
        knob->SetValue(c.value);
        EXPECT_EQ(knob->GetPosition(), c.frame * 10) << c.start << " " << c.span << " " << c.value;
    }
}

TEST_F(BmpCtrlTest, ClickControlsSpringBackOrToggle) {
    CMyBmpCtrl* momentary = Place("click", std::make_unique<bmp_test_mapper>());
    momentary->OnLButtonDown(platform::mk_lbutton, 2, 2);
    EXPECT_EQ(momentary->GetValue(), 100.0f);
    momentary->OnLButtonUp(0, 2, 2);
    EXPECT_EQ(momentary->GetValue(), 0.0f) << "a momentary button springs back";
    momentary->DoKeyDown(platform::vk_space, 1, 0);
    EXPECT_EQ(momentary->GetValue(), 100.0f);
    momentary->DoKeyUp(platform::vk_space, 1, 0);
    EXPECT_EQ(momentary->GetValue(), 0.0f);

    clock.advance_ms(1000);
    CMyBmpCtrl* toggle = Place("click", std::make_unique<bmp_test_mapper>(), {40, 0});
    toggle->SetLatch(true);
    const float after_each_press[] = {100.0f, 0.0f, 100.0f};
    for (float want : after_each_press) {
        toggle->OnLButtonDown(platform::mk_lbutton, 2, 2);
        EXPECT_EQ(toggle->GetValue(), want);
        toggle->OnLButtonUp(0, 2, 2);
        EXPECT_EQ(toggle->GetValue(), want) << "a release changes nothing on a latched control";
        clock.advance_ms(1000);
    }
    toggle->DoKeyDown(platform::vk_space, 1, 0);
    toggle->DoKeyUp(platform::vk_space, 1, 0);
    EXPECT_EQ(toggle->GetValue(), 0.0f);
}

TEST_F(BmpCtrlTest, EachPressStepsToTheNextFrame) {
    CMyBmpCtrl* control = Place("step4", std::make_unique<bmp_test_mapper>());
    const float values[] = {33, 66, 100, 0, 33};
    for (float want : values) {
        Click(control);
        EXPECT_EQ(control->GetValue(), want);
    }
    CMyBmpCtrl* single = Place("single", std::make_unique<bmp_test_mapper>(), {40, 0});
    auto* mapper = static_cast<bmp_test_mapper*>(single->GetMapper());
    Click(single);
    EXPECT_EQ(mapper->sets, 0) << "one frame has nowhere to step";
    EXPECT_EQ(single->GetValue(), 0.0f);
}

// A mapper that refuses every value never moves the control back: the press tries each frame
// once and stops.
TEST_F(BmpCtrlTest, AStepPressEndsWhenTheMapperRefusesValues) {
    CMyBmpCtrl* control = Place("step4", std::make_unique<bmp_test_mapper>(true));
    auto* mapper = static_cast<bmp_test_mapper*>(control->GetMapper());
    control->SetValue(50); // refused, but the control keeps what the user asked for
    mapper->sets = 0;
    Click(control);
    EXPECT_GE(mapper->sets, 1);
    EXPECT_LE(mapper->sets, 4) << "at most one try per frame";
}

TEST_F(BmpCtrlTest, DragsMoveHalfAPercentPerPixelAndATenthWithCtrl) {
    const struct {
        const char* image;
        unsigned flags;
        VisualPoint to;
        float gained;
    } cases[] = {
        {"vslider", 0, {2, -18}, 10.0f}, // 20 pixels up
        {"vslider", platform::mk_control, {2, -18}, 2.0f},
        {"vslider", 0, {30, 2}, 0.0f},  // sideways: nothing
        {"hslider", 0, {22, 2}, 10.0f}, // 20 pixels right
        {"hslider", platform::mk_control, {-18, 2}, -2.0f},
    };
    for (const auto& c : cases) {
        CMyBmpCtrl* control = Place(c.image, std::make_unique<bmp_test_mapper>());
        control->SetValue(50);
        control->OnLButtonDown(platform::mk_lbutton, 2, 2);
        control->OnMouseMove(platform::mk_lbutton | c.flags, c.to.x, c.to.y);
        control->OnLButtonUp(0, c.to.x, c.to.y);
        clock.advance_ms(1000);
        EXPECT_NEAR(control->GetValue(), 50.0f + c.gained, 1e-4)
            << c.image << " to " << c.to.x << "," << c.to.y;
    }
}

TEST_F(BmpCtrlTest, RotaryDragsTurnAtTheRimAndGoStraightThroughTheMiddle) {
    // A large knob, so the rim lies far from the centre.
    panel->skin->AddImage(strip("big_knob", 80, 80, 5, described(CAnimBitmap::kind_knob, 3)));
    CMyBmpCtrl* knob = Place("big_knob", std::make_unique<bmp_test_mapper>());
    knob->SetValue(20);
    // A quarter turn clockwise at the rim, in small steps: 80 pixels from the centre (40, 40)
    // the reach, |x| + |y| over half of width + height, is 1 all the way round.
    knob->OnLButtonDown(platform::mk_lbutton, 120, 40);
    const int steps = 30;
    for (int i = 1; i <= steps; ++i) {
        const double a = std::numbers::pi / 2 * i / steps;
        knob->OnMouseMove(platform::mk_lbutton, 40 + static_cast<int>(std::lround(80 * std::cos(a))),
                          40 + static_cast<int>(std::lround(80 * std::sin(a))));
    }
    knob->OnLButtonUp(0, 40, 120);
    EXPECT_GT(knob->GetRotaryMode(), 0.0f);
    // pi/2 x 20 = 31.4, less the first step or two while the mode was still turning positive.
    EXPECT_GT(knob->GetValue(), 20.0f + 25.0f);
    EXPECT_LT(knob->GetValue(), 20.0f + 32.0f);

    clock.advance_ms(1000);
    // Straight down along the vertical through the centre: the angle stays, the mode goes
    // negative and each pixel down lowers the value by one.
    knob->SetValue(60);
    knob->OnLButtonDown(platform::mk_lbutton, 40, 45);
    for (int y = 46; y <= 75; ++y) knob->OnMouseMove(platform::mk_lbutton, 40, y);
    knob->OnLButtonUp(0, 40, 75);
    EXPECT_LT(knob->GetRotaryMode(), 0.0f);
    EXPECT_NEAR(knob->GetValue(), 30.0f, 1e-3);
}

TEST_F(BmpCtrlTest, ArrowKeysStepDraggedControlsOnly) {
    const struct {
        const char* image;
        unsigned key;
        float want;
    } cases[] = {
        {"vslider", platform::vk_up, 51},  {"vslider", platform::vk_left, 49},
        {"knob5", platform::vk_right, 51}, {"knob5", platform::vk_down, 49},
        {"step4", platform::vk_up, 50},    {"click", platform::vk_up, 50},
    };
    for (const auto& c : cases) {
        CMyBmpCtrl* control = Place(c.image, std::make_unique<bmp_test_mapper>());
        control->SetValue(50);
        control->DoKeyDown(c.key, 1, 0);
        EXPECT_EQ(control->GetValue(), c.want) << c.image << " key " << c.key;
    }
    CMyBmpCtrl* top = Place("vslider", std::make_unique<bmp_test_mapper>());
    top->SetValue(100);
    top->DoKeyDown(platform::vk_up, 1, 0);
    EXPECT_EQ(top->GetValue(), 100.0f) << "limited to 100";
}

TEST_F(BmpCtrlTest, ABarGraphNeverTakesTheMouse) {
    CMyBmpCtrl* bar = Place("bar", std::make_unique<bmp_test_mapper>(), {100, 100});
    CMyBmpCtrl* knob = Place("knob5", std::make_unique<bmp_test_mapper>(), {200, 100});
    for (bool edit : {false, true}) {
        view.edit = edit;
        EXPECT_FALSE(bar->IsSelectable()) << "edit mode " << edit;
        EXPECT_EQ(panel->FindObjectAt(102, 102), nullptr) << "edit mode " << edit;
    }
    view.edit = false;
    EXPECT_TRUE(knob->IsSelectable());
    EXPECT_EQ(panel->FindObjectAt(202, 102), knob);
    EXPECT_EQ(knob->GetToolTipText(), "hint text");
    // An image the skin lacks leaves the control closed and never drawn.
    CMyBmpCtrl* missing = Place("no_such_image");
    EXPECT_FALSE(missing->IsOpen());
    EXPECT_EQ(missing->GetPreferredSize(), (VisualSize{20, 20}));
    EXPECT_EQ(ui.message_boxes.size(), 1u) << "the skin reports the missing file once";
}

// The pixels each kind draws, worked out from the frame colours.
TEST_F(BmpCtrlTest, EachKindDrawsItsFrameHandleOrBar) {
    test_view root;
    root.SetRect({0, 0, 120, 130});
    root.CreateWnd(nullptr);
    root.Open();
    auto* group = new bmp_skinned_group;
    group->skin = panel->skin;
    group->SetFlags(VF_OWNED, true);
    group->SetRect({0, 0, 120, 130});
    root.AddChild(group, true);
    const auto add = [&](const char* image, VisualPoint at, float value) {
        auto* c = new CMyBmpCtrl(image, std::make_unique<bmp_test_mapper>());
        c->SetFlags(VF_OWNED, true);
        group->AddItem(c);
        const VisualSize s = c->GetPreferredSize();
        c->SetRect({at.x, at.y, at.x + s.cx, at.y + s.cy});
        static_cast<bmp_test_mapper*>(c->GetMapper())->held = value / 100.0f;
        return c;
    };
    // A track of 10 x 110 in one colour with its handle below it in the image, in another.
    auto* image = new CAnimBitmap("track", 0);
    std::vector<uint32_t> pixels(10 * 116, frame_colour(0));
    for (size_t i = 10 * 110; i < pixels.size(); ++i) pixels[i] = frame_colour(3);
    image->SetColourPixels(10, 116, std::move(pixels));
    skin_image_description d = described(CAnimBitmap::kind_slider, 0);
    d.frame_width = 10;
    d.frame_height = 110;
    d.last_frame = 0;
    d.handle_range_first = 5;
    d.handle_range_second = 105;
    d.handle_rect = {2, 110, 8, 116};
    image->SetDescription(d);
    group->skin->AddImage(image);
    add("knob5", {0, 0}, 37);  // frame 1
    add("track", {30, 0}, 25); // handle rows at 80..85
    add("bar", {100, 0}, 50);  // 30 lit rows
    group->Open();
    root.GetWnd()->ShowWindow(true);
    platform::process_gui_events();
    const platform::Surface s = root.GetWnd()->RenderOffscreen();
    const auto colour = [](int frame) { return frame_colour(frame); };
    EXPECT_EQ(s.at(5, 5), colour(1)) << "the knob shows frame 1";
    EXPECT_EQ(s.at(35, 40), colour(0)) << "the slider's track";
    for (int y : {80, 85}) EXPECT_EQ(s.at(35, y), colour(3)) << "the handle at row " << y;
    EXPECT_EQ(s.at(35, 79), colour(0));
    EXPECT_EQ(s.at(35, 86), colour(0));
    EXPECT_EQ(s.at(31, 82), colour(0)) << "the handle is only as wide as its rectangle";
    EXPECT_EQ(s.at(104, 59 - 29), colour(0)) << "the top lit row of the bar";
    EXPECT_EQ(s.at(104, 59 - 30), colour(1)) << "the first unlit row";
    EXPECT_EQ(s.at(104, 0), colour(1));
}

} // namespace
} // namespace kv::test

// The feature-bound elements as drawn: a knob frame and a bar from the skin with gamma-correct
// blending (opaque pixels land unchanged), the placeholder of an element without an image, a grey
// image in its tint, the joystick's image at its place, and the text and list entries in their
// styles. A few pixels are worked out here; the golden keeps the rest.

#include "panels/bmp_elements.h"
#include "panels/feature_elements.h"
#include "panels/joystick.h"
#include "panels/text_labels2.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/window.h"

#include "tests/panels/element_fixture.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

class ElementsPictureTest : public ElementTest {};

TEST_F(ElementsPictureTest, TheElementsDrawFromTheSkin) {
    skin->AddImage(element_strip("knob10", 12, 12, 10, CAnimBitmap::kind_knob, 3, true));
    CAnimBitmap* bar = element_strip("bar", 8, 40, 2, CAnimBitmap::kind_bar_graph, -1);
    skin_image_description d = bar->GetDescription();
    d.segment_count = 4;
    d.handle_range_first = 1;
    d.handle_range_second = 8;
    bar->SetDescription(d);
    skin->AddImage(bar);
    skin->AddImage(element_grey_strip("tint", 10, 10, 3));
    skin->AddImage(element_strip("puck", 10, 10, 1, CAnimBitmap::kind_knob, 3));

    counted_float half(0.5f), zero(0.0f);
    counted_text knob_file("knob10"), bar_file("bar"), none, tint_file("tint"), puck_file("puck");
    const auto bitmap = [&](CMyBmpCtrl2* e, counted_text& file, VisualPoint at, VisualSize size = {0, 0},
                            counted_float* position = nullptr) {
        e->PositionControl().attach_to(position != nullptr ? position : &half);
        e->FilenameControl().attach_to(&file);
        return Place(e, at, size);
    };
    bitmap(new CMyBmpCtrl2, knob_file, {10, 10});
    bitmap(new CMyBmpCtrl2, bar_file, {40, 10});
    bitmap(new CMyBmpCtrl2, none, {70, 10});
    counted_float hue(1.0f / 3), saturation(1.0f), brightness(1.0f);
    auto* tinted = new CMyBmpCtrlTinted;
    tinted->HueControl().attach_to(&hue);
    tinted->SaturationControl().attach_to(&saturation);
    tinted->BrightnessControl().attach_to(&brightness);
    bitmap(tinted, tint_file, {100, 10}, {0, 0}, &zero); // frame 0: full coverage
    counted_float x(1.0f), y(1.0f);
    auto* stick = new MyBmpCtrl_Joystick;
    stick->XControl().attach_to(&x);
    stick->YControl().attach_to(&y);
    bitmap(stick, puck_file, {130, 10}, {60, 40});

    counted_text words("Tempo 120");
    counted_enum normal;
    auto* label = new CMyTextLabel2;
    label->TextControl().attach_to(&words);
    label->StyleControl().attach_to(&normal);
    Place(label, {10, 70}, {120, 20});
    counted_enum speed, user;
    speed.set_text("Off,Slow=4,Fast");
    speed.set_value(4);
    user.set_value(4);
    auto* entry = new CMyListEntry;
    entry->ListControl().attach_to(&speed);
    entry->StyleControl().attach_to(&user);
    Place(entry, {140, 70}, {80, 20});

    platform::process_gui_events();
    const platform::Surface s = view.GetWnd()->RenderOffscreen();
    EXPECT_EQ(s.at(10 + 6, 10 + 6), element_frame_colour(5)) << "frame 5 of the knob at 0.5";
    EXPECT_EQ(s.at(40 + 4, 10 + 39), element_frame_colour(0)) << "the bottom row of the lit bar";
    EXPECT_EQ(s.at(40 + 4, 10 + 40 - 16), element_frame_colour(0)) << "16 lit rows";
    EXPECT_EQ(s.at(40 + 4, 10 + 40 - 17), element_frame_colour(1));
    EXPECT_EQ(s.at(70 + 19, 10 + 5), 0x7D7D7Du) << "the placeholder's outline";
    EXPECT_EQ(s.at(100 + 5, 10 + 5), 0x00FF00u) << "full coverage is the tint itself";
    EXPECT_EQ(s.at(130 + 55, 10 + 5), element_frame_colour(0)) << "the joystick's image at the top right";
    expect_golden(s, "panel_feature_elements.png");
}

} // namespace
} // namespace kv::test

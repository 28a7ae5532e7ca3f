// The joystick moves its image inside its rectangle by two dragged values; the tinted element's
// colour comes from hue, saturation and brightness in linear light. The expected colours were
// worked out with Python's colorsys and the 1 / 2.2 encoding, outside the code under test.

#include "panels/joystick.h"
#include "platform/gui/input.h"

#include "tests/panels/element_fixture.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

class JoystickTest : public ElementTest {
  protected:
    // The padding above and below makes the image 2 + 20 + 8 = 30 high, so in a rectangle of 200
    // by 100 it can travel 160 pixels across and 70 down.
    JoystickTest() {
        // 30 pixels of frame with 5 of padding each side: 40 wide with its padding.
        CAnimBitmap* puck = element_strip("puck", 30, 20, 1, CAnimBitmap::kind_knob, 3);
        // Works on a copy, so the changed padding takes effect only once SetDescription hands it
        // back.
        skin_image_description d = puck->GetDescription();
        d.padding_left = d.padding_right = 5;
        d.padding_top = 2;
        d.padding_bottom = 8;
        puck->SetDescription(d);
        skin->AddImage(puck);
        skin->AddImage(element_grey_strip("tint", 10, 10, 3));
    }

    // The values are set before they are attached, so the stick starts from them. The sources
    // belong to the fixture and are shared, so a test that makes several sticks destroys one
    // before making the next.
    MyBmpCtrl_Joystick* Stick(float x0, float y0) {
        x.set_value(x0);
        y.set_value(y0);
        auto* stick = new MyBmpCtrl_Joystick;
        stick->XControl().attach_to(&x);
        stick->YControl().attach_to(&y);
        file.set_value("puck");
        stick->FilenameControl().attach_to(&file);
        return Place(stick, {0, 0}, {200, 100});
    }

    counted_float x, y;
    counted_text file;
};

TEST_F(JoystickTest, TheImageSitsWhereTheTwoValuesPutIt) {
    // The origin is the frame's corner inside the padding: 5 + 160 * x across and 2 + 70 * (1 - y)
    // down, as y grows upwards. For x 1 and y 0.5 that gives (165, 37).
    const struct {
        float x, y;
        platform::Point origin;
    } cases[] = {
        {0.5f, 0.0f, {5 + 80, 2 + 70}}, // (200 - 40) / 2 from the left; at the bottom (100 - 30)
        {0.0f, 1.0f, {5, 2}},           // top left
        {1.0f, 0.5f, {5 + 160, 2 + 35}},
        {1.5f, -1.0f, {5 + 160, 2 + 70}}, // limited to 0..1
    };
    for (const auto& c : cases) {
        MyBmpCtrl_Joystick* stick = Stick(c.x, c.y);
        EXPECT_EQ(stick->GetOrigin(), c.origin) << c.x << "," << c.y;
        panel->DestroyChild(stick);
    }
}

TEST_F(JoystickTest, DraggingMovesXAndYAndOnlyTheImageTakesClicks) {
    MyBmpCtrl_Joystick* stick = Stick(0.25f, 0.5f);
    const platform::Point o = stick->GetOrigin();
    // The image starts at x 5 + 40 = 45, so this point at 43 lies in its left padding, which takes
    // no clicks although it is inside the stick's rectangle.
    EXPECT_EQ(panel->FindObjectAt(o.x - 2, o.y + 5), nullptr) << "beside the image";
    EXPECT_EQ(panel->FindObjectAt(o.x + 2, o.y + 5), stick);
    // Stick has already set both values, so the counts are cleared to leave only what the drag
    // writes.
    x.writes = y.writes = 0;
    stick->OnLButtonDown(platform::mk_lbutton, o.x + 2, o.y + 5);
    // A pixel is worth 0.005 whatever the image's travel: 100 pixels add 0.5, though the image has
    // only 160 to move in.
    stick->OnMouseMove(platform::mk_lbutton, o.x + 102, o.y + 5);
    EXPECT_NEAR(x.get_value(), 0.75f, 1e-6) << "100 pixels right add 0.5";
    EXPECT_EQ(x.writes, 1);
    EXPECT_EQ(y.writes, 0) << "a sideways drag leaves y alone";
    // The pointer keeps its x and rises from o.y + 5 to o.y - 95. Ctrl makes a pixel worth 0.001,
    // a fifth of the plain step, so y goes from 0.5 to 0.6.
    stick->OnMouseMove(platform::mk_lbutton | platform::mk_control, o.x + 102, o.y - 95);
    EXPECT_NEAR(y.get_value(), 0.6f, 1e-6) << "100 pixels up with Ctrl add 0.1";
    // Another 400 pixels would add 2.0 to 0.75, so x has to stop at its upper limit.
    stick->OnMouseMove(platform::mk_lbutton, o.x + 502, o.y - 95);
    EXPECT_EQ(x.get_value(), 1.0f);
    stick->OnLButtonUp(0, o.x + 502, o.y - 95);
    EXPECT_EQ(stick->GetOrigin().x, 5 + 160);
}

TEST_F(JoystickTest, TintColoursFromHueSaturationAndBrightness) {
    // Colours are written blue, green, red from the high byte down, so 0x0000FF is red. Each
    // channel is encoded after the conversion from hue: a linear 0.5 becomes 255 * 0.5^(1/2.2) =
    // 186, or 0xBA. For hue 0.75, saturation 0.25 and brightness 0.8 the linear red, green and
    // blue are 0.7, 0.6 and 0.8, giving 0xD9, 0xCA and 0xE6.
    const struct {
        float h, s, v;
        platform::ColorRef colour;
    } cases[] = {
        {0.0f, 1.0f, 1.0f, 0x0000FF}, // pure red
        {0.0f, 0.0f, 0.5f, 0xBABABA}, // grey level 186
        {1.0f, 1.0f, 1.0f, 0x0000FF}, // hue 1 is hue 0
        {1.0f / 3, 1.0f, 1.0f, 0x00FF00}, {0.5f, 0.5f, 1.0f, 0xFFFFBA},
        {0.75f, 0.25f, 0.8f, 0xE6CAD9},   {-1.0f, 2.0f, 2.0f, 0x0000FF}, // limited to 0..1
        {0.0f, 0.0f, 0.0f, 0x000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tint_colour(c.h, c.s, c.v), c.colour) << c.h << " " << c.s << " " << c.v;
}

TEST_F(JoystickTest, ABrightnessChangeRepaintsTheTintedElementAtTheSamePosition) {
    counted_float hue(0.0f), saturation(1.0f), brightness(1.0f);
    auto* tinted = new CMyBmpCtrlTinted;
    tinted->HueControl().attach_to(&hue);
    tinted->SaturationControl().attach_to(&saturation);
    tinted->BrightnessControl().attach_to(&brightness);
    file.set_value("tint");
    tinted->FilenameControl().attach_to(&file);
    Place(tinted, {20, 20});
    ASSERT_NE(tinted->GetImage(), nullptr);
    EXPECT_TRUE(tinted->GetImage()->IsGrey()) << "loaded as grey coverage";
    EXPECT_EQ(tinted->GetColour(), 0x0000FFu);
    const int32_t position = tinted->GetPosition();
    // Drops the repaints caused by placing the element, so that what is found below comes from the
    // brightness change.
    view.repaints.clear();
    brightness.set_value(0.5f);
    // With the position unchanged, the repaint cannot be the result of a step in the animation.
    EXPECT_EQ(tinted->GetPosition(), position);
    EXPECT_FALSE(view.repaints.empty());
    EXPECT_EQ(tinted->GetColour(), tint_colour(0.0f, 1.0f, 0.5f));
    // Grey pixels hit where they have coverage.
    EXPECT_EQ(panel->FindObjectAt(20, 20), nullptr);
    // One pixel to the right of the element's corner the strip has coverage, while the corner
    // itself has none.
    EXPECT_EQ(panel->FindObjectAt(21, 20), tinted);
}

TEST_F(JoystickTest, FeatureOrders) {
    const struct {
        CMyBmpCtrl2* element;
        std::vector<std::string> names;
    } cases[] = {
        {new MyBmpCtrl_Joystick,
         {"Animation Position", "Position X", "Position Y", "Filename", "Mouse Down"}},
        {new CMyBmpCtrlTinted,
         {"Animation Position", "Filename", "Hue", "Saturation", "Brightness", "Mouse Down"}},
    };
    for (const auto& c : cases) {
        // Takes over the element the table made with new, so it is freed at the end of its pass
        // even when the comparison fails.
        std::unique_ptr<CMyBmpCtrl2> owned(c.element);
        feature_info info;
        std::vector<std::string> names;
        // GetFeature returns false past the last index, which ends the loop; a missing, extra or
        // reordered feature therefore shows in the comparison.
        for (int i = 0; owned->GetFeature(i, info); ++i) names.push_back(info.name);
        EXPECT_EQ(names, c.names);
    }
}

} // namespace
} // namespace kv::test

// The value converters: each rule's values and limits, computed through the module's plugs with
// free variables standing in for the linked panel widgets, and one chain of real wires.

#include "editors/ui_converters.h"

#include "tests/editors/ui_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

using test::bool_in;
using test::bool_widget;
using test::float_in;
using test::float_widget;
using test::int_in;
using test::int_widget;
using test::list_in;
using test::list_widget;
using test::plug_named;
using test::text_in;
using test::ui_document;

// Exercises the converters by writing to a module's variables or to a free widget attached to its
// output control, then reading what arrives on the other side. Tables hold the worked values, and
// rows that depend on several settings get a fresh document so that nothing carries over from the
// row before. Writing to the widget checks the way back, from output to input. The last two tests
// use real wires instead, where a value written at a destination also has to travel back to the
// module that feeds it.
TEST(UiConverters, DecibelsBecomeAnAnimationPositionInThreePiecesWithinZeroToOne) {
    ui_document doc;
    CUG* scaler = doc.add("UiAnimationScaleDb");
    float_widget db;
    ASSERT_TRUE(db.link(scaler, "Db"));
    auto* position = float_in(scaler, "Animation Position");
    ASSERT_NE(position, nullptr);
    // Two straight lines explain the middle rows and meet at -3 dB: 0.7 + dB / 10 above it (0
    // gives 0.7, 3 gives 1.0) and 0.55 + dB / 20 below it (-5 gives 0.3, -8.75 gives 0.1125). At
    // 10 dB the upper line would give 1.7, and at -20 the lower one -0.45, so those rows show the
    // limits 1 and 0.
    const struct {
        float db;
        float position;
    } cases[] = {{10.0f, 1.0f},     {3.0f, 1.0f},   {-3.0f, 0.4f},  {-5.0f, 0.3f},
                 {-8.75f, 0.1125f}, {-20.0f, 0.0f}, {-30.0f, 0.0f}, {0.0f, 0.7f}};
    for (const auto& c : cases) {
        db.set_value(c.db);
        EXPECT_NEAR(position->get_value(), c.position, 1e-6) << c.db << " dB";
    }
    // Nothing flows back from the position.
    position->set_value(0.9f);
    // The 0 dB row comes last in the table, so 0 is what the widget still holds; moving that row
    // changes what this line has to expect.
    EXPECT_EQ(db.get_value(), 0.0f);
}

TEST(UiConverters, ImageToFrameRoundsPositionsToFramesAndBack) {
    // The rows fit position * (count - 1) rounded to the nearest frame: 0.99 * 3 = 2.97 gives 3,
    // and 0.1 * 3 = 0.3 gives 0. Position 1.0 lands on the last frame, 9 of 10, because frames
    // count from 0.
    const struct {
        int count;
        float position;
        int frame;
    } to_frame[] = {{5, 0.5f, 2}, {4, 0.99f, 3}, {4, 0.1f, 0}, {10, 1.0f, 9}};
    for (const auto& c : to_frame) {
        ui_document doc;
        CUG* m = doc.add("Image to Frame");
        int_widget frame;
        // No row expects -7, so a frame of 0 cannot be the widget's own starting value.
        frame.set_value(-7);
        ASSERT_TRUE(frame.link(m, "Frame Number"));
        int_in(m, "Frame Count")->set_value(c.count);
        float_in(m, "Animation Position")->set_value(c.position);
        EXPECT_EQ(frame.get_value(), c.frame) << c.count << " frames at " << c.position;
    }
    // The way back is frame / (count - 1), so frame 2 of 5 gives 2 / 4 = 0.5. A single frame would
    // make the divisor 0; there the position is the frame number itself, 3, which also shows that
    // positions are not held to 1. A count of 0 gives position 0.
    const struct {
        int count;
        int frame;
        float position;
    } to_position[] = {{5, 2, 0.5f}, {1, 3, 3.0f}, {0, 2, 0.0f}, {2, 1, 1.0f}};
    for (const auto& c : to_position) {
        ui_document doc;
        CUG* m = doc.add("Image to Frame");
        int_widget frame;
        ASSERT_TRUE(frame.link(m, "Frame Number"));
        int_in(m, "Frame Count")->set_value(c.count);
        frame.set_value(c.frame);
        EXPECT_FLOAT_EQ(float_in(m, "Animation Position")->get_value(), c.position)
            << c.count << " frames, frame " << c.frame;
    }
}

TEST(UiConverters, FloatScalerScalesBothWaysAndLeavesTheInputAloneWhenMultiplyingByZero) {
    ui_document doc;
    CUG* m = doc.add("UiFloatScaler");
    float_widget out;
    ASSERT_TRUE(out.link(m, "Value Out"));
    auto* in = float_in(m, "Value In");
    in->set_value(5.0f);
    EXPECT_FLOAT_EQ(out.get_value(), 0.5f) << "a new module multiplies by 0.1";
    // The output is now input * 0.1 + 1, and the way back has to take off the 1 before dividing.
    float_in(m, "Add")->set_value(1.0f);
    out.set_value(3.0f);
    EXPECT_FLOAT_EQ(in->get_value(), 20.0f) << "(3 - 1) / 0.1";
    EXPECT_FLOAT_EQ(out.get_value(), 3.0f) << "the echo does not rewrite the output";
    float_in(m, "Multiply by")->set_value(0.0f);
    // With a factor of 0 the way back would be (8 - 1) / 0, so the input has to keep its 20.
    out.set_value(8.0f);
    EXPECT_FLOAT_EQ(in->get_value(), 20.0f);
}

TEST(UiConverters, FloatToBoolIsOnAboveZeroAndAnOnBoolIsTen) {
    ui_document doc;
    CUG* m = doc.add("Float To Bool");
    bool_widget out;
    ASSERT_TRUE(out.link(m, "Out"));
    auto* in = float_in(m, "In");
    // The threshold is strict: 0.0001 is already on, while exactly 0 is off.
    const struct {
        float in;
        bool out;
    } cases[] = {{0.0001f, true}, {0.0f, false}, {-3.0f, false}, {7.0f, true}};
    for (const auto& c : cases) {
        in->set_value(c.in);
        EXPECT_EQ(out.get_value(), c.out) << c.in;
    }
    // The last row left the input at 7 and the bool on. Going back to 0 switches it off first, so
    // that writing true below is a real change.
    in->set_value(0.0f);
    out.set_value(true);
    EXPECT_FLOAT_EQ(in->get_value(), 10.0f);
    out.set_value(false);
    EXPECT_FLOAT_EQ(in->get_value(), 0.0f);
}

TEST(UiConverters, IntToListSelectsTheEntryOfTheValueAndGivesTheValueOfAPosition) {
    ui_document doc;
    CUG* m = doc.add("Int to List");
    list_widget out;
    // In carries an entry's value and Out its position: 5 stands at position 0 and 7 at position
    // 1.
    out.get_metadata()->set_text("a=5,b=7");
    out.set_value(0);
    ASSERT_TRUE(out.link(m, "Out"));
    auto* in = int_in(m, "In");
    in->set_value(7);
    EXPECT_EQ(out.get_value(), 1);
    in->set_value(6);
    EXPECT_EQ(out.get_value(), 1) << "no entry has 6";
    out.set_value(0);
    EXPECT_EQ(in->get_value(), 5);
    out.set_value(9);
    EXPECT_EQ(in->get_value(), 5) << "past the end";
}

TEST(UiConverters, TextToFloatFormatsWithTheChosenDecimalsAndReadsTheLeadingNumber) {
    // With -1 the number of decimals follows the size of the value: 0.05 shows four, 5 two, 50 one
    // and 500 none. A fixed count rounds, so 2.6 with 0 decimals reads 3.
    const struct {
        float value;
        short decimals;
        const char* text;
    } shown[] = {{3.14159f, 2, "3.14"}, {0.05f, -1, "0.0500"}, {5.0f, -1, "5.00"},
                 {50.0f, -1, "50.0"},   {500.0f, -1, "500"},   {2.6f, 0, "3"}};
    for (const auto& c : shown) {
        ui_document doc;
        CUG* m = doc.add("Text To Float");
        float_widget value;
        ASSERT_TRUE(value.link(m, "Value"));
        list_in(m, "Decimal Places")->set_value(c.decimals);
        value.set_value(c.value);
        EXPECT_EQ(text_in(m, "Text")->get_value(), c.text) << c.value << " with " << c.decimals;
    }
    const struct {
        const char* text;
        float value;
    } read[] = {{"12abc", 12.0f}, {"", 0.0f}, {"-2.5", -2.5f}, {"x1", 0.0f}};
    for (const auto& c : read) {
        ui_document doc;
        CUG* m = doc.add("Text To Float");
        float_widget value;
        // No row expects 99, so the 0 for "x1" cannot be the widget's own starting value.
        value.set_value(99.0f);
        ASSERT_TRUE(value.link(m, "Value"));
        text_in(m, "Text")->set_value(c.text);
        EXPECT_FLOAT_EQ(value.get_value(), c.value) << '"' << c.text << '"';
    }
}

// Real wires: each wired spare adds a fresh one and takes its partner's name, and a bool
// switched on at one destination reaches the other through In.
TEST(UiConverters, BoolSplitterGrowsASpareForEachWireAndPassesOneBoolToTheOthers) {
    ui_document doc;
    CUG* splitter = doc.add("Bool Splitter");
    CUG* a = doc.add("Increment2");
    CUG* b = doc.add("System Command2");
    ASSERT_EQ(splitter->GetPlugCount(), 2u);
    // Wiring the spare at index 1 makes a new spare at index 2, which the next line wires; the two
    // lines cannot change places.
    ASSERT_NE(doc.main->AddWire(splitter->GetPlug(1), plug_named(a, "Wrap")), nullptr);
    ASSERT_NE(doc.main->AddWire(splitter->GetPlug(2), plug_named(b, "Trigger")), nullptr);
    std::vector<std::string> names;
    for (CPlug2* plug : splitter->GetPlugs()) names.push_back(plug->get_name());
    EXPECT_EQ(names, (std::vector<std::string>{"In", "Wrap", "Trigger", "Spare"}));
    auto* wrap = bool_in(a, "Wrap");
    auto* trigger = bool_in(b, "Trigger");
    // Written at the destination, so the value has to go up the wire to In before it can come down
    // to Trigger.
    wrap->set_value(true);
    EXPECT_TRUE(bool_in(splitter, "In")->get_value());
    EXPECT_TRUE(trigger->get_value());
    bool_in(splitter, "In")->set_value(false);
    EXPECT_FALSE(wrap->get_value());
    EXPECT_FALSE(trigger->get_value());
}

// A chain of real wires between two converters: the output's control follows the input's
// variable, so values flow along the wire both ways.
TEST(UiConverters, WiredConvertersPassValuesAlongTheWireBothWays) {
    ui_document doc;
    CUG* scaler = doc.add("UiFloatScaler");
    CUG* to_bool = doc.add("Float To Bool");
    ASSERT_TRUE(plug_named(scaler, "Value Out")->IsGuiPlug());
    ASSERT_TRUE(plug_named(to_bool, "In")->IsGuiPlug());
    ASSERT_NE(doc.main->AddWire(plug_named(scaler, "Value Out"), plug_named(to_bool, "In")), nullptr);
    float_in(scaler, "Value In")->set_value(5.0f);
    EXPECT_FLOAT_EQ(float_in(to_bool, "In")->get_value(), 0.5f);
    // Float To Bool's input is the far end of the wire, so the 2 goes back through the scaler as 2
    // / 0.1 = 20, with Add still at 0.
    float_in(to_bool, "In")->set_value(2.0f);
    EXPECT_FLOAT_EQ(float_in(scaler, "Value In")->get_value(), 20.0f);
}

} // namespace
} // namespace kv

// The step and action modules: list steps on release (with and without wrap), the spring's
// return, and which of System Command2's requests reach the document's command route.

#include "editors/ui_steps.h"

#include "model/catalogue/file_kinds.h"
#include "model/document/objects/doc_services.h"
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
using test::list_in;
using test::list_widget;
using test::text_in;
using test::ui_document;

// A step goes to the neighbouring entry and returns that entry's value, so Off=-1 steps up to 5,
// not to 0. A current value the list lacks, such as 7, enters at the first entry going up and at
// the last going down. An empty list returns the current value even when wrapping. With the value
// 1 on both A and C, a step up behaves as if from C and a step down as if from A, so without wrap
// both stay at 1.
TEST(UiSteps, ListStepsWithAndWithoutWrap) {
    const struct {
        const char* list;
        short current;
        bool up;
        bool wrap;
        short expected;
    } cases[] = {
        {"Low,Mid,High", 1, true, false, 2},
        {"Low,Mid,High", 2, true, false, 2},
        {"Low,Mid,High", 2, true, true, 0},
        {"Low,Mid,High", 0, false, false, 0},
        {"Low,Mid,High", 0, false, true, 2},
        {"Low,Mid,High", 1, false, false, 0},
        {"Low,Mid,High", 7, true, false, 0},
        {"Low,Mid,High", 7, false, false, 2},
        {"", 4, true, true, 4},
        {"A=1,B=2,C=1", 1, true, false, 1},
        {"A=1,B=2,C=1", 1, false, false, 1},
        {"A=1,B=2,C=1", 2, true, false, 1},
        {"Off=-1,On=5", -1, true, false, 5},
        {"range 3,5", 5, true, true, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(step_list_value(c.list, c.current, c.up, c.wrap), c.expected)
            << c.list << " from " << c.current << (c.up ? " up" : " down") << (c.wrap ? " wrapping" : "");
}

// The step happens on release: a press changes nothing. Linking a button that is up already
// counts as a release.
TEST(UiSteps, IncrementStepsWhenItsButtonIsReleased) {
    ui_document doc;
    CUG* m = doc.add("Increment");
    list_widget value;
    value.get_metadata()->set_text("Low,Mid,High");
    value.set_value(0);
    ASSERT_TRUE(value.link(m, "Value"));
    bool_widget up;
    bool_widget down;
    // Both buttons are down before they are linked; linked while up, each would count as released
    // and step at once.
    up.set_value(true);
    down.set_value(true);
    ASSERT_TRUE(up.link(m, "Increment"));
    ASSERT_TRUE(down.link(m, "Decrement"));
    EXPECT_EQ(value.get_value(), 0) << "buttons held down";
    up.set_value(false);
    EXPECT_EQ(value.get_value(), 1);
    // Two full presses from Mid: the first release reaches High, the second finds no next entry
    // and stays there.
    up.set_value(true);
    up.set_value(false);
    up.set_value(true);
    up.set_value(false);
    EXPECT_EQ(value.get_value(), 2) << "no wrap: High stays";
    bool_in(m, "Wrap")->set_value(true);
    up.set_value(true);
    up.set_value(false);
    EXPECT_EQ(value.get_value(), 0);
    // Down has been held since the start, so this is its first release; with Wrap on it steps from
    // Low round to High.
    down.set_value(false);
    EXPECT_EQ(value.get_value(), 2);

    bool_widget released;
    CUG* other = doc.add("Increment");
    ASSERT_TRUE(value.link(other, "Value"));
    // The new button was never pressed, so linking it is itself a release. The second module has a
    // Wrap of its own, still unset, so the step up from High stays at 2 where the first module
    // would go to 0.
    ASSERT_TRUE(released.link(other, "Increment"));
    EXPECT_EQ(value.get_value(), 2) << "High, no wrap";
}

TEST(UiSteps, Increment2StepsWhenItsOwnInputGoesFalse) {
    ui_document doc;
    CUG* m = doc.add("Increment2");
    list_widget value;
    value.get_metadata()->set_text("Low,Mid,High");
    value.set_value(1);
    ASSERT_TRUE(value.link(m, "Value"));
    // No button widget is linked here: the module's own inputs are set directly, and the change to
    // false makes the step.
    auto* up = bool_in(m, "Increment");
    auto* down = bool_in(m, "Decrement");
    up->set_value(true);
    EXPECT_EQ(value.get_value(), 1);
    up->set_value(false);
    EXPECT_EQ(value.get_value(), 2);
    // Three releases from High give 1, 0 and 0 again; the third shows that the step down does not
    // wrap.
    down->set_value(true);
    down->set_value(false);
    down->set_value(true);
    down->set_value(false);
    down->set_value(true);
    down->set_value(false);
    EXPECT_EQ(value.get_value(), 0);
}

TEST(UiSteps, SpringReturnsTheControlToItsResetValueOnRelease) {
    const struct {
        const char* reset; // "" keeps the default
        float expected;
    } cases[] = {{"0.5", 0.5f}, {"", 0.0f}, {"-2", -2.0f}};
    for (const auto& c : cases) {
        ui_document doc;
        CUG* m = doc.add("Spring");
        // The row with an empty text skips the write, so it checks the reset value a new module
        // starts with, which is 0.
        if (*c.reset != 0) m->FindPlug("Reset Value")->set_value_text(c.reset);
        float_widget knob;
        bool_widget mouse;
        // The mouse counts as down before it is linked, so the knob can be moved to 0.8 and stay
        // there until the release below.
        mouse.set_value(true);
        ASSERT_TRUE(knob.link(m, "Normalised Value"));
        ASSERT_TRUE(mouse.link(m, "Mouse Down"));
        knob.set_value(0.8f);
        EXPECT_FLOAT_EQ(knob.get_value(), 0.8f) << "held";
        mouse.set_value(false);
        EXPECT_FLOAT_EQ(knob.get_value(), c.expected) << c.reset;
    }
}

// The default verb, "open", "edit" and "explore" go on, as the launcher with the completed path as
// its one argument; the route asks the user and starts it without a shell. "print", "find",
// "properties" and a selection outside the list start nothing.
TEST(UiSteps, SystemCommandLaunchesTheFileForShowingVerbsOnlyThroughTheCommandRoute) {
    // Command list: 0 "", 1 edit, 2 explore, 3 find, 4 open, 5 print, 6 properties.
    const struct {
        // An index into the list above; 9 and -1 lie outside it and must start nothing.
        short command;
        // The path goes out between double quotes, so a name that contains a quote is refused,
        // while one with spaces and a semicolon stays a single argument and runs.
        const char* file;
        bool runs;
    } cases[] = {
        {4, "help/index.htm", true}, {1, "notes.txt", true},       {0, "a.txt", true},
        {2, "docs", true},           {5, "help/index.htm", false}, {3, "a.txt", false},
        {6, "a.txt", false},         {9, "a.txt", false},          {-1, "a.txt", false},
        {4, "bad\"name.txt", false}, {0, "bad\"name.txt", false},  {4, "a b; rm -rf x", true},
    };
    for (const auto& c : cases) {
        ui_document doc;
        RecordingDocServices route;
        // Puts the recorder in place for this row only; each row has a fresh one, so calls from an
        // earlier row cannot be counted.
        const RecordingDocServices::Installed installed(route);
        CUG* m = doc.add("System Command2");
        list_in(m, "Command")->set_value(c.command);
        text_in(m, "Filename")->set_value(c.file);
        auto* trigger = bool_in(m, "Trigger");
        trigger->set_value(true);
        EXPECT_TRUE(route.calls.empty()) << "pressed only";
        trigger->set_value(false);
        std::vector<std::string> expected;
        // The expected path comes from CompleteFilePath too, so this row checks that the completed
        // path is used, not how it is completed.
        if (c.runs) expected.push_back("exec xdg-open \"" + CompleteFilePath(c.file, "") + "\"");
        std::vector<std::string> seen;
        // Only calls that begin with "exec" are compared; the route may record other requests,
        // which are no launches.
        for (const auto& call : route.calls)
            if (call.what.rfind("exec", 0) == 0) seen.push_back(call.what);
        // Comparing whole lists also catches a second launch from one release, and any launch at
        // all where none is expected.
        EXPECT_EQ(seen, expected) << c.command << " " << c.file;
    }
}

} // namespace
} // namespace kv

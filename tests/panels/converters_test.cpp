/*
 * Checks the converters that sit between a typed variable and a widget of another type: a bool as
 * an enum list, an int or float as text, and a controller assignment as a pick list. The tests
 * build a chain with attach_to, converter to variable first and widget to converter second. A set
 * through widget.get_attached() then travels down to the variable, and a change of the variable
 * comes back up as on_value_changed. Converters are made with new and have no delete here, because
 * they go away with their last control, so a raw pointer to one must not outlive its widgets.
 */
#include "common/enum_list.h"
#include "model/base/model_services.h"
#include "model/parameters/param_services.h"
#include "panels/converters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

// A widget's control: counts value notifications and remembers the last value it read.
template <class T, class Meta>
struct Widget : control_std<T, Meta> {
    // Compared as a difference from an earlier reading, so notifications sent while attaching do
    // not matter.
    int told = 0;
    T last{};
    void on_value_changed() override {
        ++told;
        // Reads through the attached converter, so this holds the converted value: an int of 7
        // arrives as "7".
        last = this->get_attached()->get_value();
    }
};

using EnumWidget = Widget<short, MetaData_enum>;
using TextWidget = Widget<std::string, MetaData_filename>;

// --- enum / bool ------------------------------------------------------------------------------

TEST(ConverterEnumBool, PresentsABoolAsFalseTrue) {
    // Declared before the widget and so destroyed after it: the converter can still detach from a
    // living variable when the widget goes.
    variable_bool b;
    auto* converter = new control_converter_enum_bool;
    ASSERT_TRUE(converter->attach_to(&b));
    EnumWidget widget;
    ASSERT_TRUE(widget.attach_to(converter));
    EXPECT_EQ(widget.get_attached()->get_metadata()->get_text(), "false,true");

    struct Step {
        short set;
        bool stored;
        short read;
    };
    // Any non-zero choice is stored as true and reads back as 1, so 2 and -1 both return 1 instead
    // of themselves.
    const Step steps[] = {{2, true, 1}, {0, false, 0}, {1, true, 1}, {-1, true, 1}};
    for (const auto& s : steps) {
        widget.get_attached()->set_value(s.set);
        EXPECT_EQ(b.get_value(), s.stored) << s.set;
        EXPECT_EQ(converter->get_value(), s.read) << s.set;
    }

    // The bool changing elsewhere reaches the widget.
    const int before = widget.told;
    // The last step left the bool true, so this is a real change and must give exactly one
    // notification.
    b.set_value(false);
    EXPECT_EQ(widget.told, before + 1);
    EXPECT_EQ(widget.last, 0);

    converter->set_value_quiet(1); // quiet sets do nothing
    EXPECT_FALSE(b.get_value());
}

// --- text / int and text / float --------------------------------------------------------------

TEST(ConverterTextInt, ParsesTheLeadingInteger) {
    // Leading blanks are skipped and parsing stops at the first character that is no digit; text
    // without a number gives 0.
    const std::pair<const char*, int> cases[] = {{"12abc", 12}, {"", 0}, {"-5", -5}, {"abc", 0}, {" 42", 42}};
    variable_int i;
    auto* converter = new control_converter_text_int;
    ASSERT_TRUE(converter->attach_to(&i));
    TextWidget widget;
    ASSERT_TRUE(widget.attach_to(converter));
    for (const auto& [text, value] : cases) {
        // 999 matches no expected result, so "" and "abc" must really write 0 and cannot pass by
        // leaving the variable alone.
        i.set_value(999);
        converter->set_value(text);
        EXPECT_EQ(i.get_value(), value) << text;
        // The text is made afresh from the stored int: after "12abc" it reads "12".
        EXPECT_EQ(converter->get_value(), std::to_string(value)) << text;
    }
    EXPECT_EQ(converter->get_metadata()->get_text(), "");
    i.set_value(7);
    EXPECT_EQ(widget.last, "7");
}

TEST(ConverterTextFloat, ShowsAutomaticDecimalsAndParsesText) {
    variable_float f;
    auto* converter = new control_converter_text_float;
    ASSERT_TRUE(converter->attach_to(&f));
    TextWidget widget;
    ASSERT_TRUE(widget.attach_to(converter));

    // Decimals shrink as the value grows, keeping three significant digits in these cases: 0.05
    // gives "0.0500", 500 gives "500".
    const std::pair<float, const char*> shown[] = {
        {5.0f, "5.00"}, {0.05f, "0.0500"}, {50.0f, "50.0"}, {500.0f, "500"}};
    for (const auto& [value, text] : shown) {
        f.set_value(value);
        EXPECT_EQ(widget.last, text) << value;
    }
    // Exponents are understood, a trailing unit is ignored, and text without a number gives 0.
    const std::pair<const char*, float> parsed[] = {
        {"2.5", 2.5f}, {"x", 0.0f}, {"-1e2", -100.0f}, {"3.25V", 3.25f}};
    for (const auto& [text, value] : parsed) {
        converter->set_value(text);
        EXPECT_FLOAT_EQ(f.get_value(), value) << text;
    }
}

// --- Lifetime ---------------------------------------------------------------------------------

TEST(Converters, DieWithTheirLastWidgetAndLeaveTheVariableIntact) {
    // The variables live outside the inner block so that their values and control counts can be
    // checked after the widgets and converters are gone.
    variable_bool b;
    variable_int i;
    variable_float f;
    {
        auto* eb = new control_converter_enum_bool;
        auto* ti = new control_converter_text_int;
        auto* tf = new control_converter_text_float;
        ASSERT_TRUE(eb->attach_to(&b));
        ASSERT_TRUE(ti->attach_to(&i));
        ASSERT_TRUE(tf->attach_to(&f));
        // On the heap so that it can die before w2, which shares the same converter.
        auto w1 = std::make_unique<EnumWidget>();
        EnumWidget w2;
        TextWidget w3, w4;
        ASSERT_TRUE(w1->attach_to(eb));
        ASSERT_TRUE(w2.attach_to(eb));
        ASSERT_TRUE(w3.attach_to(ti));
        ASSERT_TRUE(w4.attach_to(tf));
        w1->get_attached()->set_value(1);
        w3.get_attached()->set_value("12");
        w4.get_attached()->set_value("1.5");

        w1.reset(); // one widget left: the converter stays
        // This counts the controls on the bool itself; the widgets hang on the converter, which is
        // the one control listed here.
        EXPECT_EQ(b.get_control_count(), 1u);
        EXPECT_EQ(w2.get_attached()->get_value(), 1);
    } // the widgets die and take their converters along
    EXPECT_EQ(b.get_control_count(), 0u);
    EXPECT_EQ(i.get_control_count(), 0u);
    EXPECT_EQ(f.get_control_count(), 0u);
    EXPECT_TRUE(b.get_value());
    EXPECT_EQ(i.get_value(), 12);
    EXPECT_FLOAT_EQ(f.get_value(), 1.5f);
}

TEST(Converters, OutliveTheVariableTheyConvert) {
    // Outlives the variable below, the reverse of the usual order of destruction.
    EnumWidget widget;
    {
        variable_bool b;
        auto* converter = new control_converter_enum_bool;
        ASSERT_TRUE(converter->attach_to(&b));
        ASSERT_TRUE(widget.attach_to(converter));
        b.set_value(true);
        EXPECT_EQ(widget.last, 1);
    }
    // The converter now converts the bool dummy; the widget keeps working until it detaches.
    EXPECT_EQ(widget.get_attached()->get_value(), 0);
    // The write is accepted but not kept: 1 goes in and 0 is read back.
    widget.get_attached()->set_value(1);
    EXPECT_EQ(widget.get_attached()->get_value(), 0);
}

// --- MIDI learn -------------------------------------------------------------------------------

std::vector<std::pair<std::string, int>> items_of(const std::string& list) {
    // Splits the list text into pairs so that tests compare entries and their values, not the raw
    // format.
    std::vector<std::pair<std::string, int>> items;
    EnumListWalker w(list);
    for (w.First(); !w.IsDone(); w.Next()) items.emplace_back(w.Current().text, w.Current().value);
    return items;
}

struct FakeApp : ParamAppServices {
    bool running = false;
    int plays = 0;
    std::vector<std::pair<PatchParameter_base*, variable_base<int, MetaData_none>*>> dialogs;
    int dialog_result = -1; // the code the dialog writes; -1 leaves the assignment alone
    void restart_engine_if_running() override {
        if (running) ++plays;
    }
    void assign_controller(PatchParameter_base* object,
                           variable_base<int, MetaData_none>& controller) override {
        dialogs.emplace_back(object, &controller);
        // Writes before returning, as a dialog that was confirmed, so the caller finds the new
        // assignment at once.
        if (dialog_result != -1) controller.set_value(dialog_result);
    }
};

class MidiLearnTest : public ::testing::Test {
  protected:
    void SetUp() override { program_model_services().param_app = &app; }
    // The services are shared by the whole program, so the pointer must not outlast this fixture's
    // app.
    void TearDown() override { program_model_services().param_app = nullptr; }

    // A selector on the assignment variable with one list widget; the widget owns its lifetime.
    control_converter_midi_learn* make_selector(PatchParameter_base* object = nullptr) {
        auto* learn = new control_converter_midi_learn(object);
        // The selector has two ends: this inner control listens to the assignment, while the
        // widget attaches to the selector itself.
        EXPECT_TRUE(learn->get_controller_control().attach_to(&assignment));
        EXPECT_TRUE(widget.attach_to(learn));
        return learn;
    }

    // Members die in reverse order: the widget first, taking its selector along, then the
    // assignment that selector listens to.
    FakeApp app;
    variable_int assignment;
    EnumWidget widget;
};

using Items = std::vector<std::pair<std::string, int>>;

TEST_F(MidiLearnTest, ListShowsTheCurrentAssignmentAsValueZero) {
    struct Case {
        int code;
        Items items;
    };
    const Items none_only = {{"<none>", 0}, {"Learn", -2}, {"Set...", 1}};
    const auto with = [](std::string current) {
        return Items{{"<none>", -1}, {std::move(current), 0}, {"Learn", -2}, {"Set...", 1}};
    };
    // A code holds its kind from bit 24 up and the number below: (3 << 24) + 5 is kind 3, number
    // 5, shown as "RPN 5". Kind 5 has no entry and falls back to the unassigned list.
    const Case cases[] = {
        {(2 << 24) + 7, with("7 - Volume")},
        {(2 << 24) + 99, with("98/99 - NRPN")},
        {(2 << 24) + 127, with("127 - Polyphonic")},
        {(2 << 24) + 200, with("CC 200")},       // beyond the name table
        {(2 << 24) + 0x107, with("7 - Volume")}, // only the low 8 bits name the controller
        {(3 << 24) + 5, with("RPN 5")},
        {(4 << 24) + 16383, with("NRPN 16383")},
        {-2, with("<Waiting..>")},
        {-1, none_only},
        {0, none_only},
        {(5 << 24) + 1, none_only},
    };
    for (const auto& c : cases) {
        assignment.set_value_quiet(c.code);
        auto* learn = new control_converter_midi_learn(nullptr);
        ASSERT_TRUE(learn->get_controller_control().attach_to(&assignment));
        EXPECT_EQ(items_of(learn->get_text()), c.items) << c.code;
        EXPECT_EQ(learn->get_value(), 0) << c.code;
        // No widget was attached whose death would trigger this, so the call does it by hand;
        // learn must not be used afterwards.
        learn->remove_control(nullptr); // no control left: the selector deletes itself
        EXPECT_EQ(assignment.get_control_count(), 0u) << c.code;
    }
}

TEST_F(MidiLearnTest, ChoosingLearnStartsLearningAndShowsWaiting) {
    assignment.set_value((2 << 24) + 7);
    control_converter_midi_learn* learn = make_selector();
    // -2 is both the value of the "Learn" entry and the code stored while waiting.
    widget.get_attached()->set_value(-2);
    EXPECT_EQ(assignment.get_value(), -2);
    EXPECT_EQ(items_of(learn->get_text()).front(), (std::pair<std::string, int>{"<none>", -1}));
    EXPECT_EQ(items_of(learn->get_text())[1].first, "<Waiting..>");
    EXPECT_EQ(learn->get_value(), 0);
    EXPECT_EQ(widget.last, 0);

    // The learnt controller arrives from elsewhere.
    assignment.set_value((2 << 24) + 10);
    EXPECT_EQ(items_of(learn->get_text())[1].first, "10 - Pan");
    EXPECT_TRUE(app.dialogs.empty());
}

TEST_F(MidiLearnTest, ChoosingNoneClearsTheAssignment) {
    assignment.set_value((4 << 24) + 300);
    control_converter_midi_learn* learn = make_selector();
    widget.get_attached()->set_value(-1);
    EXPECT_EQ(assignment.get_value(), -1);
    EXPECT_EQ(items_of(learn->get_text()), (Items{{"<none>", 0}, {"Learn", -2}, {"Set...", 1}}));
    EXPECT_EQ(learn->get_value(), 0);
}

TEST_F(MidiLearnTest, ChoosingSetOpensTheDialogForTheObject) {
    auto* object = reinterpret_cast<PatchParameter_base*>(0x1000); // opaque, never dereferenced
    assignment.set_value(-1);
    control_converter_midi_learn* learn = make_selector(object);
    app.dialog_result = (3 << 24) + 9;
    widget.get_attached()->set_value(1);
    ASSERT_EQ(app.dialogs.size(), 1u);
    EXPECT_EQ(app.dialogs[0].first, object);
    // The dialog receives the assignment variable itself, which is how its result shows up in the
    // list below.
    EXPECT_EQ(app.dialogs[0].second, &assignment);
    EXPECT_EQ(items_of(learn->get_text())[1].first, "RPN 9");
    EXPECT_EQ(learn->get_value(), 0);

    // Choosing the current entry (0) does nothing but show the state again.
    widget.get_attached()->set_value(0);
    // 0 stands for the current entry and is not stored as a code, so the assignment stays at RPN
    // 9.
    EXPECT_EQ(app.dialogs.size(), 1u);
    EXPECT_EQ(assignment.get_value(), (3 << 24) + 9);
}

TEST_F(MidiLearnTest, DiesWithItsLastWidget) {
    {
        // A local widget, not the fixture's, so that the selector's end can be observed inside the
        // test.
        EnumWidget local;
        auto* learn = new control_converter_midi_learn(nullptr);
        ASSERT_TRUE(learn->get_controller_control().attach_to(&assignment));
        ASSERT_TRUE(local.attach_to(learn));
        EXPECT_EQ(assignment.get_control_count(), 1u);
    }
    EXPECT_EQ(assignment.get_control_count(), 0u);
    assignment.set_value(5); // would reach a dead selector if it were still listed
}

} // namespace
} // namespace kv

/*
 * Checks the mappers that stand between a panel widget and what it controls: a whole parameter, an
 * item of a list, a program step or an event. The parameters made here announce each value set,
 * and a recording widget keeps the positions it is shown, so a change can be followed both ways:
 * set_position on the mapper down to the parameter, and a parameter's change back to the widget.
 * The parameter, list and menu mappers are plain locals. The event mapper is created with new and
 * goes with the widget it is bound to.
 */
#include "model/document/parameter_adapters.h"
#include "panels/control_mapper.h"
#include "tests/model/editing_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// A list or double parameter holding its value text; value changes are announced.
class list_parameter : public generic_parameter {
  public:
    // The list text comes back as the metadata text, so the mapper under test parses it; nothing
    // here checks that the value is in it.
    list_parameter(std::string list, std::string value, int datatype = DT_ENUM)
        : list_(std::move(list)), value_(std::move(value)), datatype_(datatype) {}
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return value_; }
    // The text is stored before the announcement, so an observer that reads the parameter while
    // being notified gets the new value. Setting an equal text announces too.
    void set_value_text(const std::string& text) override {
        value_ = text;
        ++sets;
        notify_value_changed();
    }
    std::string get_name() override { return "List"; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return datatype_; }
    std::string get_metadata_text() override { return list_; }
    std::string get_hint() override { return "pick one"; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    int sets = 0;

  private:
    std::string list_, value_;
    int datatype_;
};

// A knob's value, held as its position.
class knob_parameter : public list_parameter {
  public:
    // List and value text stay empty: position is what a knob's mapper works with.
    knob_parameter() : list_parameter("", "", DT_FLOAT) {}
    float get_normalised() override { return position; }
    // Stored first, then announced, as for the text. The position is not clamped.
    void set_normalised(float x) override {
        position = x;
        notify_value_changed();
    }
    float position = 0.5f;
};

class recording_widget : public mapped_bitmap_widget {
  public:
    void SetPosition(float position) override { shown.push_back(position); }
    std::vector<float> shown;
};

TEST(ControlMapper, AWholeRangeMapperMovesTheParameterAndFollowsIt) {
    // Held by pointer so that it can end before the mapper does.
    auto parameter = std::make_unique<knob_parameter>();
    control_mapper_bmc_param mapper(parameter.get());
    recording_widget widget;
    mapper.SetWidget(&widget);
    EXPECT_FLOAT_EQ(mapper.get_position(), 0.5f);
    EXPECT_EQ(mapper.get_hint(), "pick one");
    mapper.set_position(0.25f);
    EXPECT_EQ(parameter->position, 0.25f);
    ASSERT_FALSE(widget.shown.empty());
    EXPECT_FLOAT_EQ(widget.shown.back(), 0.25f);

    // A parameter that ends leaves the mapper idle.
    parameter.reset();
    // The parameter is gone here, so this must not reach it; the mapper then answers with position
    // 0 and an empty hint.
    mapper.set_position(1.0f);
    EXPECT_EQ(mapper.get_position(), 0.0f);
    EXPECT_EQ(mapper.get_hint(), "");
}

TEST(ControlMapper, AnItemButtonLightsOnlyForItsItemAndReleasingChangesNothing) {
    // An item without a number follows the one before it, so the values are Off 0, Low 4, Lower 5
    // and High 40. The button's "4" is also the start of "40", which must not light it.
    list_parameter parameter("Off,Low=4,Lower,High=40", "4");
    control_mapper_bmc_enum button(&parameter, 0, "4");
    EXPECT_EQ(button.get_position(), 0.0f); // no widget yet
    recording_widget widget;
    button.SetWidget(&widget);
    EXPECT_EQ(button.get_position(), 1.0f);
    parameter.set_value_text("40");
    EXPECT_EQ(button.get_position(), 0.0f);
    ASSERT_FALSE(widget.shown.empty());
    // The widget was told by the parameter's announcement; no set_position call came before this.
    EXPECT_EQ(widget.shown.back(), 0.0f);
    button.set_position(0.0f);
    EXPECT_EQ(parameter.get_value_text(), "40");
    button.set_position(1.0f);
    EXPECT_EQ(parameter.get_value_text(), "4");
    EXPECT_EQ(widget.shown.back(), 1.0f);
}

TEST(ControlMapper, StepButtonsWalkTheListAndWrapAtItsEnds) {
    const struct {
        const char* list;
        const char* value;
        int mode; // 1 next, 2 previous
        const char* expected;
    } cases[] = {
        {"Off,Low=4,High", "0", 1, "4"}, {"Off,Low=4,High", "5", 1, "0"}, {"Off,Low=4,High", "3", 1, "0"},
        {"Off,Low=4,High", "0", 2, "5"}, {"Off,Low=4,High", "3", 2, "5"}, {"Off,Low=4,High", "5", 2, "4"},
        {"range 2,4", "4", 1, "2"},      {"range 2,4", "2", 2, "4"},      {"range 2,4", "9", 2, "4"},
    };
    // The first list holds the values 0, 4 and 5. From 5, next wraps to 0, and from 0, previous
    // wraps to 5. A value outside the list, such as 3, steps to the first item with next and to
    // the last with previous.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.value + " mode " + std::to_string(c.mode));
        list_parameter parameter(c.list, c.value);
        control_mapper_bmc_enum step(&parameter, c.mode, "");
        recording_widget widget;
        step.SetWidget(&widget);
        step.set_position(0.0f); // the release only shows itself
        EXPECT_EQ(parameter.get_value_text(), c.value);
        step.set_position(1.0f);
        EXPECT_EQ(parameter.get_value_text(), c.expected);
        // A step button has no lasting state, so it reads 0 even straight after the press.
        EXPECT_EQ(step.get_position(), 0.0f);
    }
}

TEST(ControlMapper, AWholeListSwitchShowsTheItemsPlace) {
    list_parameter parameter("Off,Low=4,High", "4");
    control_mapper_bmc_enum knob(&parameter, 3, "");
    // Low is at index 1 of 0 to 2, so it shows at 1/2; position 1.0 picks index 2, whose value is
    // 5.
    EXPECT_FLOAT_EQ(knob.get_position(), 0.5f);
    knob.set_position(1.0f);
    EXPECT_EQ(parameter.get_value_text(), "5");
    // With one item there is no span to divide by, and the place is 0.
    list_parameter single("Only", "0");
    control_mapper_bmc_enum lone(&single, 3, "");
    EXPECT_EQ(lone.get_position(), 0.0f);
}

using MenuMapperTest = EditingTest;

TEST_F(MenuMapperTest, ProgramStepButtonsActOnReleaseAndStopAtTheEnds) {
    control_mapper_bmc_menu previous(control_mapper_bmc_menu::kind_previous_program, &main(), nullptr);
    control_mapper_bmc_menu next(control_mapper_bmc_menu::kind_next_program, &main(), nullptr);
    // A release without a press before it already counts for these buttons, unlike the event
    // button below. At program 0 there is nothing to step back to.
    previous.set_position(0.0f);
    EXPECT_EQ(main().GetCurrentPatch(), 0);
    next.set_position(1.0f); // pressed: nothing yet
    EXPECT_EQ(main().GetCurrentPatch(), 0);
    next.set_position(0.0f);
    EXPECT_EQ(main().GetCurrentPatch(), 1);
    main().SelectPatch(127);
    next.set_position(0.0f);
    EXPECT_EQ(main().GetCurrentPatch(), 127);
    previous.set_position(0.0f);
    EXPECT_EQ(main().GetCurrentPatch(), 126);

    // Without a container to act on, the release does nothing.
    control_mapper_bmc_menu nothing(control_mapper_bmc_menu::kind_next_program, nullptr, nullptr);
    nothing.set_position(0.0f);
    EXPECT_EQ(main().GetCurrentPatch(), 126);
}

// A button's widget control and an event that counts its firings.
struct counted_event {
    void press() { ++fired; }
    int fired = 0;
};

TEST(ControlMapper, AnEventButtonFiresOncePerPressOnRelease) {
    struct case_t {
        std::vector<float> positions;
        int fired;
    };
    // A firing takes a press and then a release: 0.9 followed by 0.5 is one, 0.7 followed by 0.6
    // is not. Repeated highs or lows add none, so 1, 1, 0, 0.2 fires once.
    const case_t cases[] = {
        {{1.0f, 0.0f}, 1},
        {{0.7f, 0.6f}, 0},
        {{0.0f, 0.0f}, 0},
        {{1.0f, 1.0f, 0.0f, 0.2f}, 1},
        {{1.0f, 0.0f, 0.9f, 0.5f}, 2},
    };
    for (const case_t& c : cases) {
        counted_event target;
        feature_event_cug event(&target, &counted_event::press);
        control_std<float, MetaData_float> widget;
        auto* mapper = new control_mapper_event_trig; // owned by itself
        ASSERT_TRUE(mapper->bind(&event, &widget));
        for (float x : c.positions) widget.get_attached()->set_value(x);
        EXPECT_EQ(target.fired, c.fired);
        // The button reads 0 whatever was set last, be it 0.6, 0.5 or 0.2.
        EXPECT_EQ(widget.get_attached()->get_value(), 0.0f);
        widget.detach(); // the mapper goes with its widget (the leak check would see it stay)
        EXPECT_EQ(event.get_control_count(), 0u);
    }
}

TEST(ControlMapper, AnEventButtonOutlivesItsEventOrRefusesAPlainVariable) {
    counted_event target;
    auto event = std::make_unique<feature_event_cug>(&target, &counted_event::press);
    {
        control_std<float, MetaData_float> widget;
        auto* mapper = new control_mapper_event_trig;
        ASSERT_TRUE(mapper->bind(event.get(), &widget));
        event.reset(); // the module went first: the button now presses nothing
        widget.get_attached()->set_value(1.0f);
        widget.get_attached()->set_value(0.0f);
        EXPECT_EQ(target.fired, 0);
    } // the widget dies and takes the mapper with it

    variable_float not_an_event;
    control_std<float, MetaData_float> widget;
    auto* mapper = new control_mapper_event_trig;
    // Only an event can be pressed, so bind reports failure for a float variable.
    EXPECT_FALSE(mapper->bind(&not_an_event, &widget));
    widget.detach();
}

} // namespace
} // namespace kv::test

/*
 * Checks how watchers hear of changes in a parameter, and how a ParamMsgMap presents one aspect of
 * a parameter, such as its name or controller number, as a parameter of its own. A notification
 * code travels from the parameter to its observers, and a map sits in the middle: it observes the
 * real parameter and is itself observed. The kind number given to a map is also the code it
 * listens for. Lifetimes are tested in both directions, since either side may end first. The last
 * group replaces the application services and widget factory with fakes to follow a controller
 * choice from the list down to the parameter.
 */
#include "common/enum_list.h"
#include "common/helpers.h"
#include "model/base/model_services.h"
#include "model/parameters/param_msg_map.h"
#include "model/parameters/param_services.h"
#include "panels/param_watcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

// The setters store and do not notify, so a test that wants observers to hear of something must
// call Notify or a notify method itself.
class WatchedParameter : public generic_parameter {
  public:
    std::string name = "Cutoff";
    std::string value = "3";
    std::string hint = "Filter cutoff";
    bool renamable = true;
    int controller = -1;
    int nrpn = -1;

    int get_midi_controller() override { return controller; }
    int get_midi_nrpn() override { return nrpn; }
    void set_midi_controller(int c) override { controller = c; }
    void set_midi_nrpn(int n) override { nrpn = n; }
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return true; }
    bool is_renamable() override { return renamable; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return value; }
    void set_value_text(const std::string& text) override { value = text; }
    std::string get_name() override { return name; }
    void set_name(const std::string& text) override { name = text; }
    int get_datatype() override { return 0; }
    // Unnumbered entries count from 0, so this list holds 0, 1 and 3. The default value "3"
    // therefore displays as "High", which the display kind of the map relies on.
    std::string get_metadata_text() override { return "Low,Mid,High=3"; }
    std::string get_hint() override { return hint; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }
};

// One entry per handler call, so both a missing and a surplus call show up in a comparison.
struct LoggingWatcher : ParamWatcher {
    std::vector<std::string> log;
    void on_value_changed() override { log.push_back("value"); }
    void on_list_changed() override { log.push_back("list"); }
    void on_range_changed() override { log.push_back("range"); }
};

// --- ParamWatcher -----------------------------------------------------------------------------

TEST(ParamWatcher, NewWatcherShowsTheValueAtOnce) {
    WatchedParameter p;
    LoggingWatcher w;
    w.SetParameter(&p);
    EXPECT_EQ(w.log, std::vector<std::string>{"value"});
    EXPECT_EQ(w.GetParameter(), &p);
    EXPECT_EQ(p.GetObserverCount(), 1u);
}

// 31, 37 and 38 each reach one handler, and the other codes tried here pass without effect. The
// log is cleared after binding because SetParameter has already added a "value".
TEST(ParamWatcher, CodesReachOnlyTheirHandler) {
    const std::pair<int, const char*> cases[] = {{31, "value"}, {37, "list"},  {38, "range"},
                                                 {10, nullptr}, {32, nullptr}, {7, nullptr}};
    for (const auto& [code, handler] : cases) {
        WatchedParameter p;
        LoggingWatcher w;
        w.SetParameter(&p);
        w.log.clear();
        p.Notify(code, 1);
        if (handler == nullptr) {
            EXPECT_TRUE(w.log.empty()) << code;
        } else {
            EXPECT_EQ(w.log, std::vector<std::string>{handler}) << code;
        }
    }
}

TEST(ParamWatcher, LetsGoOfAnEndingParameter) {
    LoggingWatcher w;
    {
        WatchedParameter p;
        w.SetParameter(&p);
    }
    EXPECT_EQ(w.GetParameter(), nullptr);
    EXPECT_EQ(w.log, std::vector<std::string>{"value"}); // the end itself is no value change
    // w's destructor must not touch the dead parameter (the sanitiser would see it).
}

// The reverse of the case above: the watcher's destructor has to take it off the parameter's
// observer list.
TEST(ParamWatcher, DyingWatcherLeavesTheParameter) {
    WatchedParameter p;
    {
        LoggingWatcher w;
        w.SetParameter(&p);
    }
    EXPECT_EQ(p.GetObserverCount(), 0u);
    p.notify_value_changed(); // would reach the dead watcher if it were still listed
}

TEST(ParamWatcher, SwitchingParametersLeavesTheOldOne) {
    WatchedParameter a, b;
    LoggingWatcher w;
    w.SetParameter(&a);
    w.SetParameter(&b);
    EXPECT_EQ(a.GetObserverCount(), 0u);
    EXPECT_EQ(b.GetObserverCount(), 1u);
    w.log.clear();
    a.notify_value_changed();
    EXPECT_TRUE(w.log.empty());
    // Letting go by hand removes the watcher but calls no handler, unlike binding to a parameter.
    w.SetParameter(nullptr);
    EXPECT_EQ(b.GetObserverCount(), 0u);
    EXPECT_TRUE(w.log.empty());
}

// --- ParamMsgMap ------------------------------------------------------------------------------

TEST(ParamMsgMap, EachKindPresentsItsAspect) {
    struct Case {
        int kind;
        bool renamable;
        const char* hint;
        const char* value;
        int datatype;
        bool editable;
        bool list_metadata; // the controller list
        const char* metadata;
    };
    const Case cases[] = {
        {30, true, "Parameter Name", "Cutoff", 1, true, false, ""},
        {30, false, "Parameter Name", "Cutoff", 1, false, false, ""},
        {31, true, "Filter cutoff", "High", 1, false, false, ""},
        {32, true, "Controller", "7", 0, true, true, nullptr},
        {33, true, "Non Registered Parameter Number", "300", 0, true, false, "range 0,16383"},
    };
    for (const auto& c : cases) {
        WatchedParameter p;
        p.renamable = c.renamable;
        p.controller = 7;
        p.nrpn = 300;
        ParamMsgMap map(&p, c.kind);
        EXPECT_EQ(map.get_name(), "err") << c.kind;
        EXPECT_EQ(map.get_hint(), c.hint) << c.kind;
        EXPECT_EQ(map.get_value_text(), c.value) << c.kind;
        // Only the controller kind has a display text that differs from its value: the number 7 is
        // looked up in the controller list.
        EXPECT_EQ(map.get_display_text(), c.kind == 32 ? "7 - Volume" : c.value) << c.kind;
        EXPECT_EQ(map.get_datatype(), c.datatype) << c.kind;
        EXPECT_EQ(map.is_editable(), c.editable) << c.kind;
        if (c.list_metadata) {
            EXPECT_EQ(map.get_metadata_text(), midi_controller_list_text());
        } else {
            EXPECT_EQ(map.get_metadata_text(), c.metadata) << c.kind;
        }
        // A map has no position of its own, so it reports 0 whatever its aspect holds.
        EXPECT_FLOAT_EQ(map.get_normalised(), 0.0f) << c.kind;
    }
}

// Four maps share one parameter, and each changes only its own aspect.
TEST(ParamMsgMap, SettingTheTextSetsTheAspect) {
    WatchedParameter p;
    ParamMsgMap name(&p, 30), display(&p, 31), controller(&p, 32), nrpn(&p, 33);
    name.set_value_text("Resonance");
    display.set_value_text("Mid");
    // The number is read from the leading digits, so "12abc" gives 12.
    controller.set_value_text("12abc");
    nrpn.set_value_text("1000");
    EXPECT_EQ(p.name, "Resonance");
    // The display kind is for reading only: the text "Mid" was ignored and the value is still "3".
    EXPECT_EQ(p.value, "3");
    EXPECT_EQ(p.controller, 12);
    EXPECT_EQ(p.nrpn, 1000);
    nrpn.set_normalised(1.0f); // the map's own position does nothing
    EXPECT_EQ(p.nrpn, 1000);
}

// A map for 32 drops the neighbouring codes. Its own code is passed on as a plain value change, so
// a watcher of the map needs no knowledge of the kind.
TEST(ParamMsgMap, ForwardsOnlyItsOwnCodeAsAValueChange) {
    WatchedParameter p;
    ParamMsgMap map(&p, 32);
    LoggingWatcher w;
    w.SetParameter(&map);
    w.log.clear();
    p.Notify(31);
    p.Notify(33);
    EXPECT_TRUE(w.log.empty());
    p.Notify(32);
    EXPECT_EQ(w.log, std::vector<std::string>{"value"});
}

// When the parameter ends, the map goes empty but stays usable: reading gives an empty text and
// writing does nothing. Its watchers remain bound, because what they watch is the map.
TEST(ParamMsgMap, ForgetsAnEndingParameter) {
    LoggingWatcher w;
    auto p = std::make_unique<WatchedParameter>();
    ParamMsgMap map(p.get(), 30);
    w.SetParameter(&map);
    p.reset();
    EXPECT_EQ(map.get_parameter(), nullptr);
    EXPECT_EQ(map.get_value_text(), "");
    EXPECT_FALSE(map.is_editable());
    map.set_value_text("ignored");
    EXPECT_EQ(w.GetParameter(), &map); // the map itself goes on
}

// An ending map has to undo both of its links, downwards as an observer of the parameter and
// upwards as the thing being watched.
TEST(ParamMsgMap, EndingMapReleasesItsWatchersAndItsParameter) {
    WatchedParameter p;
    LoggingWatcher w;
    {
        ParamMsgMap map(&p, 31);
        w.SetParameter(&map);
        EXPECT_EQ(p.GetObserverCount(), 1u);
    }
    EXPECT_EQ(w.GetParameter(), nullptr);
    EXPECT_EQ(p.GetObserverCount(), 0u);
}

TEST(ParamMsgMap, ControllerListHasEveryControllerButTheSelectors) {
    const std::string& list = midi_controller_list_text();
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the list.
    EXPECT_EQ(list.rfind("<none>=-1,0 - Bank Select,1 - Mod Wheel,", 0), 0u);
    std::vector<int> values;
    EnumListWalker w(list);
    for (w.First(); !w.IsDone(); w.Next()) values.push_back(w.Current().value);
    std::vector<int> expected = {-1};
    for (int n = 0; n < 128; ++n)
        if (n != 98 && n != 100) expected.push_back(n);
    EXPECT_EQ(values, expected);
    ASSERT_TRUE(w.SeekValue(99));
    EXPECT_EQ(w.Current().text, "98/99 - NRPN");
    ASSERT_TRUE(w.SeekValue(101));
    EXPECT_EQ(w.Current().text, "100/101 - RPN");
    ASSERT_TRUE(w.SeekValue(127));
    EXPECT_EQ(w.Current().text, "127 - Polyphonic");
}

struct WatcherApp : ParamAppServices {
    bool running = false;
    int plays = 0;
    void restart_engine_if_running() override {
        // Counts only while the engine is running, so a request made with a stopped engine leaves
        // the count at 0.
        if (running) ++plays;
    }
    void assign_controller(PatchParameter_base*, variable_base<int, MetaData_none>&) override {}
};

// The list entry of the controller column binds to the map's features; this stands in for it.
struct FakeListEntry : PanelWidgetFactory {
    generic_feature* list = nullptr;
    generic_feature* style = nullptr;
    CVisualOb* make_list_entry(generic_feature* l, generic_feature* s) override {
        list = l;
        style = s;
        return reinterpret_cast<CVisualOb*>(this);
    }
    CVisualOb* make_bitmap_control(generic_parameter&, std::string_view, bool) override { return nullptr; }
    CVisualOb* make_edit(generic_parameter&, int, int) override { return nullptr; }
    CVisualOb* make_spin_button(generic_parameter&, CVisualOb*) override { return nullptr; }
    CVisualOb* make_combobox(generic_parameter&, int) override { return nullptr; }
    CVisualOb* make_browse_button(generic_parameter&) override { return nullptr; }
    CVisualOb* make_text_label(generic_parameter&) override { return nullptr; }
    CVisualOb* make_group() override { return nullptr; }
    void add_group_item(CVisualOb*, CVisualOb*, int, int) override {}
    void adopt_param_msg_map(CVisualOb*, std::unique_ptr<ParamMsgMap>) override {}
    void set_flags(CVisualOb*, unsigned, bool) override {}
    void set_tab_index(CVisualOb*, int) override {}
};

// Installs both fakes in the program-wide services and removes them afterwards, because they are
// members of the fixture and end with it.
class ControllerColumnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        program_model_services().param_app = &app;
        program_model_services().panel_widgets = &entry;
    }
    void TearDown() override {
        program_model_services().panel_widgets = nullptr;
        program_model_services().param_app = nullptr;
    }

    // What the list entry does when the user picks an item: set the "List" variable.
    void choose(ParamMsgMap& map, short controller) {
        // Creating the control again on each call points the fake at this map's own variables. A
        // failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(map.create_panel_control(), reinterpret_cast<CVisualOb*>(&entry));
        auto* list = dynamic_cast<variable_base<short, MetaData_enum>*>(entry.list);
        ASSERT_NE(list, nullptr);
        list->set_value(controller);
    }

    WatcherApp app;
    FakeListEntry entry;
};

// The variable published as feature 0 must be the same object the list entry receives; otherwise a
// choice in the list would not be seen by whoever binds to the feature. It starts at the
// parameter's current controller, 7.
TEST_F(ControllerColumnTest, ListEntryBindsToTheAutoIdAndStyleVariables) {
    WatchedParameter p;
    p.controller = 7;
    ParamMsgMap map(&p, 32);
    ASSERT_NE(map.create_panel_control(), nullptr);

    feature_info info;
    ASSERT_TRUE(map.GetFeature(0, info));
    EXPECT_EQ(info.name, "AUTO_ID");
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.control, nullptr);
    EXPECT_EQ(info.variable, entry.list);
    EXPECT_FALSE(map.GetFeature(1, info));

    auto* list = dynamic_cast<variable_base<short, MetaData_enum>*>(entry.list);
    auto* style = dynamic_cast<variable_base<short, MetaData_enum>*>(entry.style);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(list->get_value(), 7);
    EXPECT_EQ(style->get_value(), 4);
    EXPECT_EQ(list->get_metadata()->get_text(), midi_controller_list_text());
    EXPECT_EQ(enum_value_to_text(list->get_metadata()->get_text(), 7), "7 - Volume");
}

TEST_F(ControllerColumnTest, ChoosingAnItemSetsTheController) {
    WatchedParameter p;
    ParamMsgMap map(&p, 32);
    // "98/99 - NRPN" stands for 99.
    EnumListWalker w(midi_controller_list_text());
    ASSERT_TRUE(w.SeekIndex(99)); // <none>, 0..97, then the NRPN item
    EXPECT_EQ(w.Current().text, "98/99 - NRPN");
    // The value is what must be passed on, not the index. At this entry both happen to be 99, but
    // one entry later index 100 holds 101.
    choose(map, static_cast<short>(w.Current().value));
    EXPECT_EQ(p.controller, 99);
}

// A restart is due only when a controller replaces -1 in a running engine. Going from 10 to 7
// causes none, and neither does the second choice from 7 to 11.
TEST_F(ControllerColumnTest, FirstAssignmentRestartsARunningEngineOnce) {
    struct Case {
        const char* what;
        bool running;
        int before;
        int plays;
    };
    const Case cases[] = {
        {"first assignment, engine running", true, -1, 1},
        {"change of assignment, engine running", true, 10, 0},
        {"first assignment, engine stopped", false, -1, 0},
    };
    for (const auto& c : cases) {
        app.running = c.running;
        app.plays = 0;
        WatchedParameter p;
        p.controller = c.before;
        ParamMsgMap map(&p, 32);
        choose(map, 7);
        EXPECT_EQ(p.controller, 7) << c.what;
        EXPECT_EQ(app.plays, c.plays) << c.what;
        choose(map, 11); // a later change never restarts
        EXPECT_EQ(app.plays, c.plays) << c.what;
    }
}

// A map for the name asks for an ordinary edit box and never for a list entry, so the fake's list
// pointer stays null.
TEST_F(ControllerColumnTest, OtherKindsGetTheDefaultTextControl) {
    WatchedParameter p;
    ParamMsgMap map(&p, 30);
    EXPECT_EQ(map.create_panel_control(), nullptr); // the fake makes no edit box
    EXPECT_EQ(entry.list, nullptr);
}

} // namespace
} // namespace kv

/*
 * Opens parameter-bound panel widgets inside a root view, plays the user through their native
 * controls, and checks what they show and what reaches the parameter. Data runs both ways: a test
 * changes the parameter's fields and sends a notification to see the widget follow, or calls a
 * User... method on the native control to see a write arrive. A logging parameter records those
 * writes, so showing a value can be told apart from writing one. Later fixtures add a scripted
 * file dialog and the widget factory, both reached through program-wide service pointers that are
 * set before a test and cleared after it.
 */
#include "model/base/model_services.h"
#include "panels/panel_services.h"
#include "panels/param_controls.h"

#include "model/parameters/generic_parameter.h"
#include "model/parameters/param_services.h"
#include "panels/group.h"
#include "panels/skin.h"
#include "panels/text_label.h"
#include "platform/gui/font.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "platform/gui/native_control.h"

#include "panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// A parameter that keeps its value as text and its normalised view apart, and logs every write.
class logged_parameter : public generic_parameter {
  public:
    // Hands back the stored number untouched, even outside 0 to 1, so a test can feed a widget an
    // out-of-range position such as 1.5.
    float get_normalised() override { return normalised; }
    void set_normalised(float x) override {
        // The log entry comes before the notification, so a widget that reacts to the change
        // cannot disturb the order of the writes.
        normalised_writes.push_back(x);
        normalised = x;
        notify_value_changed();
    }
    std::string get_value_text() override { return value; }
    void set_value_text(const std::string& text) override {
        text_writes.push_back(text);
        // A refused write is still logged but changes nothing and notifies nobody. Tests can
        // therefore see that the widget tried, and that it got no signal to refresh its text.
        if (refuse) return;
        value = text;
        notify_value_changed();
    }
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return editable; }
    std::string get_name() override { return "Level"; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return datatype; }
    std::string get_metadata_text() override { return metadata; }
    std::string get_hint() override { return "how loud"; }
    std::string get_file_extension() override { return extension; }
    bool wants_browse_button() override { return browse; }

    // Tests assign these fields directly, which tells no widget. A change becomes visible only
    // after a notify call, or when a widget is bound or opened later.
    std::string value = "0";
    std::string extension;
    bool browse = false;
    float normalised = 0.0f;
    std::string metadata;
    // Selects how the value is treated. The cases below use 0 for a list or range described by the
    // metadata, 1 for text, 3 and 6 for numbers, 4 for on/off and 2 for MIDI.
    int datatype = 1;
    bool editable = true;
    bool refuse = false;
    std::vector<std::string> text_writes;
    std::vector<float> normalised_writes;
};

// Keeps one open root view for a whole test. Parameters are locals of the test body, so they
// usually end before TearDown deletes the widgets, which works because a widget drops its
// parameter when that parameter ends.
class ParamControlsTest : public GuiTest {
  protected:
    void SetUp() override {
        root.SetRect({0, 0, 320, 120});
        root.CreateWnd(nullptr);
        root.Open();
    }
    void TearDown() override { drop_widgets(); }
    // May be called in the middle of a test as well as from TearDown. Children go in the order
    // they were placed, and each is closed and taken out of the root before it is deleted, so the
    // root never holds a pointer to a dead child.
    void drop_widgets() {
        for (CVisualOb* child : owned) {
            child->Close();
            root.RemoveChild(child);
            delete child;
        }
        // Without this, the call from TearDown would close and delete the same widgets a second
        // time.
        owned.clear();
    }
    // Placed in the root and opened; deleted after the root closes.
    template <class T>
    T& place(T* widget, const VisualRect& rect, generic_parameter* parameter) {
        widget->SetRect(rect);
        root.AddChild(widget, true);
        // Binding happens before opening, so the native control does not exist yet and Open has to
        // fill it from the parameter. Passing null skips the binding and leaves the widget as
        // constructed.
        if (parameter != nullptr) widget->SetParameter(parameter);
        widget->Open();
        owned.push_back(widget);
        return *widget;
    }

    test_view root;
    // Owning raw pointers: whatever goes through place must come from new and must not be deleted
    // by the test.
    std::vector<CVisualOb*> owned;
};

// An entry without a number takes the one after its predecessor, starting at 0. "Off,Slow=4,Fast"
// therefore holds 0, 4 and 5, and the value 5 selects index 2, while 9 matches nothing and falls
// back to index 0. "range 3,6" expands to 3, 4, 5 and 6, which puts 5 at index 2.
TEST_F(ParamControlsTest, ComboShowsTheEntryHoldingTheValue) {
    struct combo_case {
        const char* name;
        const char* list;
        const char* value;
        int selected; // -1: none
        const char* shown;
    };
    const combo_case cases[] = {
        {"value of a later entry", "Off,Slow=4,Fast", "4", 1, "Slow"},
        {"value after an explicit one", "Off,Slow=4,Fast", "5", 2, "Fast"},
        {"value of no entry shows the first", "Off,Slow=4,Fast", "9", 0, "Off"},
        {"text that is no number reads as 0", "A=3,B=0", "none", 1, "B"},
        {"range list", "range 3,6", "5", 2, "5"},
        {"empty list selects nothing", "", "0", -1, ""},
    };
    for (const combo_case& c : cases) {
        SCOPED_TRACE(c.name);
        logged_parameter p;
        p.datatype = 0;
        p.metadata = c.list;
        p.value = c.value;
        auto& combo = place(new CMyCombobox, {0, 0, 100, 24}, &p);
        platform::NativeControl* native = combo.GetControl();
        ASSERT_NE(native, nullptr);
        EXPECT_EQ(native->GetCurSel(), c.selected);
        // For the empty list this asks for the text of index -1, which has to come back as an
        // empty string.
        EXPECT_EQ(native->GetItemText(native->GetCurSel()), c.shown);
        EXPECT_TRUE(p.text_writes.empty()) << "showing a value writes nothing";
        // Closes the combo while its parameter is still alive; the object itself stays in the
        // fixture's list until TearDown.
        combo.Close();
    }
}

// A value notification and a list notification do different work: the first reads the parameter's
// value again, the second rebuilds the entries and looks up the value already selected.
TEST_F(ParamControlsTest, ComboFollowsValueAndListChanges) {
    logged_parameter p;
    p.datatype = 0;
    p.metadata = "A=1,B=2,C=3";
    p.value = "2";
    auto& combo = place(new CMyCombobox, {0, 0, 100, 24}, &p);
    platform::NativeControl& native = *combo.GetControl();
    EXPECT_EQ(native.GetItemText(native.GetCurSel()), "B");

    p.value = "3";
    p.notify_value_changed();
    EXPECT_EQ(native.GetItemText(native.GetCurSel()), "C");

    // The selected value survives a new list that still holds it, wherever it now stands.
    p.metadata = "C=3,Z=9";
    p.value = "1"; // the list change alone must not re-read the value
    p.notify_list_changed();
    EXPECT_EQ(native.GetCount(), 2);
    EXPECT_EQ(native.GetItemText(native.GetCurSel()), "C");

    // Neither 7 nor 8 is the remembered 3, so the selection drops to index 0.
    p.metadata = "X=7,Y=8";
    p.notify_list_changed();
    EXPECT_EQ(native.GetItemText(native.GetCurSel()), "X") << "a value gone from the list shows the first";

    native.UserChoose(1);
    // The write carries the number of the chosen entry, 8 for "Y=8", and not its index or its
    // text. That it is the sole write also shows that the earlier fallback to "X" was display
    // only.
    EXPECT_EQ(p.text_writes, std::vector<std::string>{"8"});
}

// An edit commits when it loses the focus, and only if its text was changed since it was last
// filled or committed. The steps share one edit, so each relies on the text and the write count
// left by the step before.
TEST_F(ParamControlsTest, EditWritesOnlyWhatTheUserChangedOnLeaving) {
    logged_parameter p;
    p.value = "start";
    auto& edit = place(new CMyEdit, {0, 0, 200, 24}, &p);
    platform::NativeControl& native = *edit.GetControl();
    EXPECT_EQ(native.GetWindowText(), "start");

    native.UserFocus(true);
    native.UserFocus(false);
    EXPECT_TRUE(p.text_writes.empty()) << "clicked and left";

    const std::string tail(300, 'z'); // longer than any old text limit
    native.UserFocus(true);
    // Typing appends to what is there, so the committed text is "start" followed by 300 letters.
    native.UserType(tail);
    EXPECT_TRUE(p.text_writes.empty()) << "nothing per keystroke";
    native.UserFocus(false);
    EXPECT_EQ(p.text_writes, std::vector<std::string>{"start" + tail});
    // Leaving again finds the changed mark already cleared by the first commit, so no second write
    // is made.
    native.UserFocus(false);
    EXPECT_EQ(p.text_writes.size(), 1u) << "written once";

    // A value notification replaces the text and forgets an edit in progress.
    native.UserType("x");
    p.value = "fresh";
    p.notify_value_changed();
    EXPECT_EQ(native.GetWindowText(), "fresh");
    EXPECT_FALSE(edit.IsChanged());
    native.UserFocus(false);
    // The count is still 1 because the notification cleared the changed mark along with the "x";
    // losing the focus had nothing left to commit.
    EXPECT_EQ(p.text_writes.size(), 1u);

    // A refused text leaves the edit as typed until the next notification.
    p.refuse = true;
    native.UserType("!");
    native.UserFocus(false);
    // The log holds the attempt although the parameter kept "fresh". With no notification sent,
    // nothing puts the old text back into the control.
    EXPECT_EQ(p.text_writes.back(), "fresh!");
    EXPECT_EQ(p.value, "fresh");
    EXPECT_EQ(native.GetWindowText(), "fresh!");
}

// Both keys move between controls and must not end up in the text or mark it as changed. If they
// did, merely passing through a field would write to the parameter.
TEST_F(ParamControlsTest, EnterAndTabAreNoChanges) {
    logged_parameter p;
    p.value = "kept";
    auto& edit = place(new CMyEdit, {0, 0, 200, 24}, &p);
    platform::NativeControl& native = *edit.GetControl();
    for (unsigned key : {platform::vk_return, platform::vk_tab}) {
        SCOPED_TRACE(key);
        native.UserFocus(true);
        native.UserPressKey(key);
        native.UserFocus(false);
        EXPECT_EQ(native.GetWindowText(), "kept");
        EXPECT_FALSE(edit.IsChanged());
        EXPECT_TRUE(p.text_writes.empty());
        // The key is passed on as navigation, and the control remembers which one it was.
        EXPECT_EQ(native.NavigationKey(), key);
    }
    native.UserPressKey(platform::vk_tab, platform::mk_shift);
    EXPECT_TRUE(native.NavigationBackwards());

    // Typed text followed by Enter is written once, whole.
    native.UserFocus(true);
    native.UserType("er");
    // Enter adds no character, and Enter together with the following loss of focus yields a single
    // write of "kept" plus "er".
    native.UserPressKey(platform::vk_return);
    native.UserFocus(false);
    EXPECT_EQ(p.text_writes, std::vector<std::string>{"kepter"});
}

// The state has to agree in two places, the native control and the widget's own flag. It is taken
// from is_editable when the widget opens and again on a range notification, so changing the field
// alone would not unlock the edit.
TEST_F(ParamControlsTest, EditIsReadOnlyWhileTheParameterIsNotEditable) {
    logged_parameter p;
    p.editable = false;
    auto& edit = place(new CMyEdit, {0, 0, 200, 24}, &p);
    EXPECT_TRUE(edit.GetControl()->IsReadOnly());
    EXPECT_TRUE(edit.IsFlagSet(VF_READ_ONLY));
    p.editable = true;
    p.notify_range_changed();
    EXPECT_FALSE(edit.GetControl()->IsReadOnly());
    EXPECT_FALSE(edit.IsFlagSet(VF_READ_ONLY));
    // The tooltip is the parameter's hint text.
    EXPECT_EQ(edit.GetToolTipText(), "how loud");
}

// Edit and spin button are bound to the same parameter, and the spin button also knows the edit as
// its buddy. The range comes from the metadata, including a negative lower end.
TEST_F(ParamControlsTest, SpinRunsOverTheParametersRangeThroughItsBuddy) {
    logged_parameter p;
    p.datatype = 0;
    p.metadata = "range -5,100000";
    // 65537 is 65536 + 1, so a position cut to 16 bits would read as 1 and the step below would
    // give 2 instead of 65538.
    p.value = "65537"; // past 16 bits
    auto& edit = place(new CMyEdit, {0, 0, 80, 24}, &p);
    auto* spin = new CMySpinButtonCtrl;
    // The buddy is set before place, so the link exists by the time the spin button opens.
    spin->SetBuddy(&edit);
    place(spin, {80, 0, 98, 24}, &p);
    platform::NativeControl& native = *spin->GetControl();
    EXPECT_EQ(native.GetRangeLower(), -5);
    EXPECT_EQ(native.GetRangeUpper(), 100000);
    EXPECT_EQ(native.GetPos(), 65537);

    native.UserStep(1);
    // One step makes exactly one write even though two widgets share the parameter; an edit that
    // answered the new value by committing it again would add a second.
    EXPECT_EQ(p.text_writes, std::vector<std::string>{"65538"});
    EXPECT_EQ(edit.GetControl()->GetWindowText(), "65538");

    p.editable = false;
    p.notify_range_changed();
    // A spin button has no read-only look to switch to, so for a parameter that cannot be edited
    // it is disabled as a whole.
    EXPECT_FALSE(native.IsWindowEnabled());
}

// With no metadata to take a range from, the control falls back to 1 to 128 and stands at the
// lower end.
TEST_F(ParamControlsTest, SpinWithoutParameterRunsFromOneTo128) {
    auto& spin = place(new CMySpinButtonCtrl, {0, 0, 18, 24}, nullptr);
    platform::NativeControl& native = *spin.GetControl();
    EXPECT_EQ(native.GetRangeLower(), 1);
    EXPECT_EQ(native.GetRangeUpper(), 128);
    EXPECT_EQ(native.GetPos(), 1);
}

TEST_F(ParamControlsTest, SliderPutsTheMaximumAtTheTop) {
    struct slider_case {
        float normalised;
        int position;
    };
    const slider_case cases[] = {{0.25f, 75},   {0.0f, 100}, {1.0f, 0}, {0.5f, 50},
                                 {0.004f, 100}, {0.996f, 0}, {1.5f, 0}, {-2.0f, 100}};
    logged_parameter p;
    auto& slider = place(new CMySliderCtrl, {0, 0, 30, 56}, &p);
    platform::NativeControl& native = *slider.GetControl();
    for (const slider_case& c : cases) {
        p.normalised = c.normalised;
        p.notify_value_changed();
        EXPECT_EQ(native.GetPos(), c.position) << c.normalised;
    }
    EXPECT_TRUE(p.normalised_writes.empty()) << "showing a value writes nothing";

    // Dragging uses the inverse: position 30 becomes (100 - 30) / 100 = 0.7.
    native.UserDrag(30);
    ASSERT_EQ(p.normalised_writes.size(), 1u);
    EXPECT_FLOAT_EQ(p.normalised_writes[0], 0.7f);
}

TEST_F(ParamControlsTest, CheckBoxShowsAndWritesOnOff) {
    logged_parameter p;
    p.normalised = 1.0f;
    auto& check = place(new CMyCheckBox, {0, 0, 20, 20}, &p);
    platform::NativeControl& native = *check.GetControl();
    EXPECT_TRUE(native.GetCheck());
    native.UserClick();
    EXPECT_EQ(p.normalised_writes, std::vector<float>{0.0f});
    p.normalised = 0.75f;
    p.notify_value_changed();
    EXPECT_TRUE(native.GetCheck());
}

// Two ways of having no parameter are covered: the slider loses its own while open, and the edit
// never had one. User actions must then pass without a write, and the edit keeps the typed text
// because nothing replaces it.
TEST_F(ParamControlsTest, UnboundWidgetsWriteNothingAndOutliveTheirParameter) {
    auto parameter = std::make_unique<logged_parameter>();
    auto& slider = place(new CMySliderCtrl, {0, 0, 30, 56}, parameter.get());
    auto& edit = place(new CMyEdit, {40, 0, 120, 24}, nullptr);
    parameter.reset(); // the widgets hear the end and let go
    EXPECT_EQ(slider.GetParameter(), nullptr);
    slider.GetControl()->UserDrag(10);
    edit.GetControl()->UserFocus(true);
    edit.GetControl()->UserType("abc");
    edit.GetControl()->UserFocus(false);
    // An explicit commit takes the same path as losing the focus and must also accept a null
    // parameter.
    edit.CommitText();
    EXPECT_EQ(edit.GetControl()->GetWindowText(), "abc");
}

// Closing destroys the native control but keeps the binding. The widget must bear a notification
// in that state, and Open must read the value afresh rather than restore the text it had before.
TEST_F(ParamControlsTest, ReopenedWidgetShowsTheCurrentValue) {
    logged_parameter p;
    p.value = "one";
    auto& edit = place(new CMyEdit, {0, 0, 120, 24}, &p);
    edit.Close();
    EXPECT_EQ(edit.GetControl(), nullptr);
    p.value = "two";
    p.notify_value_changed(); // closed: nothing to show it in
    edit.Open();
    EXPECT_EQ(edit.GetControl()->GetWindowText(), "two");
}

// Draws all five widgets together at three values and compares the root's picture with a stored
// image. Two parameters are needed because the combo reads its value from a list while the edit
// and spin button need a range.
TEST_F(ParamControlsTest, EveryKindAtZeroHalfAndOneMatchesTheCommittedPicture) {
    struct picture_case {
        float normalised;
        const char* text;
        const char* golden;
    };
    // Text and normalised value are set separately in the parameter, so each row must keep them in
    // step: of the three entries 0, 1 and 2, the middle one is 1 and lies at 0.5.
    const picture_case cases[] = {
        {0.0f, "0", "param_controls_0.png"},
        {0.5f, "1", "param_controls_half.png"},
        {1.0f, "2", "param_controls_1.png"},
    };
    for (const picture_case& c : cases) {
        SCOPED_TRACE(c.golden);
        logged_parameter value;
        value.datatype = 0;
        value.metadata = "Low,Mid,High";
        value.value = c.text;
        value.normalised = c.normalised;
        logged_parameter number;
        number.datatype = 0;
        number.metadata = "range 0,2";
        number.value = c.text;
        auto& edit = place(new CMyEdit, {10, 10, 70, 34}, &number);
        auto* spin = new CMySpinButtonCtrl;
        spin->SetBuddy(&edit);
        place(spin, {70, 10, 88, 34}, &number);
        place(new CMyCombobox, {100, 10, 180, 34}, &value);
        place(new CMySliderCtrl, {190, 10, 220, 66}, &value);
        place(new CMyCheckBox, {230, 10, 250, 30}, &value);
        root.GetWnd()->ShowWindow(true);
        // No text cursor in the picture: the focus stays with the root.
        root.GetWnd()->SetFocus();
        // Showing the window and moving the focus can leave events waiting; they are worked off
        // before the picture is taken.
        platform::process_gui_events();
        expect_golden(root.GetWnd()->Grab(), c.golden);
        // The next case puts new widgets at the same places, so the old ones must be out of the
        // root first. They also go while both parameters are still alive.
        drop_widgets();
    }
}

// Sizes are asked of widgets that were never placed or opened, so they have to come from the font
// alone. With a cell of 8 by 16, say, the text edit would be 6 * 8 + 2 = 50 wide and 16 high, and
// the spin button would be held at its minimum of 18 by 20.
TEST_F(ParamControlsTest, PreferredSizesFollowTheControlFontsCell) {
    const VisualSize cell = fallback_skin_font().GetCharSize();
    ASSERT_GT(cell.cx, 0);
    CMyEdit text_edit(1), number_edit(3), wide_edit(3);
    // A width given in characters replaces the one chosen by data type, so this number edit counts
    // 10 cells instead of 4.
    wide_edit.widthChars = 10;
    CMyCombobox combo;
    CMySpinButtonCtrl spin;
    CMySliderCtrl slider;
    struct size_case {
        const char* name;
        CVisualOb& widget;
        VisualSize expected;
    };
    const size_case cases[] = {
        {"text edit: 6 cells", text_edit, {6 * cell.cx + 2, cell.cy}},
        {"number edit: 4 cells", number_edit, {4 * cell.cx + 2, cell.cy}},
        {"edit with its own width", wide_edit, {10 * cell.cx + 2, cell.cy}},
        {"combo: 3 cells and the edges", combo, {3 * cell.cx, cell.cy + 8}},
        {"spin: at least 18 by 20", spin, {std::max(cell.cx, 18), std::max(cell.cy, 20)}},
        {"slider", slider, {30, 56}},
    };
    for (const size_case& c : cases) EXPECT_EQ(c.widget.GetPreferredSize(), c.expected) << c.name;
}

// A field is as wide as the value it shows: a number at either end of its range and at its
// current value, a list's longest entry beside the drop button.
TEST_F(ParamControlsTest, FieldsAreWideEnoughForTheirWholeValue) {
    const std::shared_ptr<const platform::Font> font = fallback_skin_font().GetFont();
    ASSERT_NE(font, nullptr);
    class ranged final : public logged_parameter {
      public:
        // Makes the upper end of the range the longest text. An edit measured only by its current
        // value "120.0" would be too narrow for "1000.0".
        std::string normalised_to_text(float x) override { return x == 0.0f ? "0.0" : "1000.0"; }
    };
    ranged tempo;
    tempo.datatype = 3;
    tempo.value = "120.0";
    logged_parameter mode;
    mode.datatype = 0;
    mode.metadata = "Patt Mode,Song Mode";
    CMyEdit bpm(3);
    bpm.SetParameter(&tempo);
    CMyCombobox list;
    list.SetParameter(&mode);
    EXPECT_GT(bpm.GetPreferredSize().cx, font->text_extent("1000.0").cx);
    EXPECT_GT(bpm.GetPreferredSize().cx, font->text_extent("120.0").cx);
    // The drop button takes more than 16 pixels of the box.
    EXPECT_GT(list.GetPreferredSize().cx, font->text_extent("Song Mode").cx + 16);
    bpm.SetParameter(nullptr);
    list.SetParameter(nullptr);
}

// Every party a button drives, writing into one log so that the order shows.
struct button_parties {
    class mapper final : public control_mapper_bmc {
      public:
        explicit mapper(std::vector<std::string>& log) : log_(log) {}
        void set_position(float x) override {
            log_.push_back("mapper " + std::to_string(static_cast<int>(x)));
        }

      private:
        std::vector<std::string>& log_;
    };
    class owner final : public has_features {
      public:
        explicit owner(std::vector<std::string>& log) : log_(log) {}
        // Logs the value read from the target at the moment of the call, which shows that the
        // position had already changed when the owner was told.
        void OnControlValueChanged(generic_control* /*control*/) override {
            log_.push_back("position " + std::to_string(static_cast<int>(target->get_value())));
        }
        // Must be set before the owner's listener is attached, since the handler reads through it
        // without a check.
        variable<float, MetaData_float>* target = nullptr;

      private:
        std::vector<std::string>& log_;
    };
    class parameter final : public logged_parameter {
      public:
        explicit parameter(std::vector<std::string>& log) : log_(log) {}
        // Replaces the base version entirely: the call only goes into the shared log, with nothing
        // stored and no notification that could add entries of its own.
        void set_normalised(float x) override {
            log_.push_back("parameter " + std::to_string(static_cast<int>(x)));
        }

      private:
        std::vector<std::string>& log_;
    };
};

// One click is a press followed by a release, so the sequence runs once with 1 and once with 0.
// Within each half the parameter comes first, then the mapper, then the position, and leaving one
// out does not change the order of the others.
TEST_F(ParamControlsTest, ButtonDrivesParameterMapperAndPositionInOrder) {
    struct button_case {
        const char* name;
        bool with_parameter;
        bool with_mapper;
        std::vector<std::string> expected;
    };
    const button_case cases[] = {
        {"all three",
         true,
         true,
         {"parameter 1", "mapper 1", "position 1", "parameter 0", "mapper 0", "position 0"}},
        {"without a parameter the rest still move",
         false,
         true,
         {"mapper 1", "position 1", "mapper 0", "position 0"}},
        {"position alone", false, false, {"position 1", "position 0"}},
    };
    for (const button_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        button_parties::parameter p(log);
        variable<float, MetaData_float> target;
        button_parties::owner owner(log);
        owner.target = &target;
        // Connects the target variable to the owner, so the position entries come from the
        // variable changing and not from the button calling the owner.
        control_addin<float, MetaData_float> listener(&owner);
        listener.attach_to(&target);
        // Removes whatever attaching the listener may have logged.
        log.clear();
        auto* button = new CMyButton("Go", {0, 0, 60, 24},
                                     c.with_mapper ? std::make_unique<button_parties::mapper>(log) : nullptr);
        // The button's own position control is tied to the same variable the listener watches;
        // this link is what carries a press through to the owner.
        button->PositionControl().attach_to(&target);
        place(button, button->GetRect(), c.with_parameter ? &p : nullptr);
        log.clear(); // binding shows nothing: the button never reads a value
        button->GetControl()->UserClick();
        EXPECT_EQ(log, c.expected);
        // The mapper owned by the button refers to this pass's log, and its position control is
        // attached to this pass's target, so the button has to go before those locals do.
        drop_widgets();
    }
}

// The position is the sole feature, at index 0; index 1 must report false so that a caller
// counting upwards knows where to stop. With an empty caption the size is that of the rectangle
// given, while a caption is measured by the font, hence only a lower bound for it.
TEST_F(ParamControlsTest, ButtonPublishesOnlyItsPosition) {
    CMyButton button("", {0, 0, 20, 15}, nullptr);
    feature_info info;
    ASSERT_TRUE(button.GetFeature(0, info));
    EXPECT_EQ(info.name, "Position");
    EXPECT_EQ(info.kind, 6);
    EXPECT_EQ(info.text, "");
    EXPECT_EQ(info.control, &button.PositionControl());
    EXPECT_FALSE(button.GetFeature(1, info));
    EXPECT_EQ(button.GetPreferredSize(), (VisualSize{20, 15})) << "an empty caption";
    CMyButton captioned("Go", {0, 0, 20, 15}, nullptr);
    EXPECT_GT(captioned.GetPreferredSize().cx, 8);
}

// The application's file dialog as the browse button sees it: each call recorded, answered from a
// script (nothing: cancelled).
class scripted_browser final : public file_browser {
  public:
    struct call {
        bool open;
        std::string kind;
        std::string path;
        bool operator==(const call&) const = default;
    };
    bool BrowseForFile(bool open, const std::string& kind, std::string& path) override {
        // Recorded before the answer overwrites path, so the entry keeps the name the button
        // started the dialog with.
        calls.push_back({open, kind, path});
        if (!answer) return false;
        path = *answer;
        return true;
    }
    std::vector<call> calls;
    std::optional<std::string> answer;
};

// Installs the scripted dialog in the program-wide services for the length of one test.
class BrowseButtonTest : public ParamControlsTest {
  protected:
    void SetUp() override {
        ParamControlsTest::SetUp();
        program_panel_services().file_dialog = &browser;
    }
    void TearDown() override {
        // The browser is a member of this fixture, so the shared pointer must be cleared before
        // the object ends.
        program_panel_services().file_dialog = nullptr;
        ParamControlsTest::TearDown();
    }
    scripted_browser browser;
};

// A click always asks for a file to open, with the parameter's extension as the kind and its value
// as the starting path. Without a parameter these become "wav" and an empty path, and the chosen
// "x.wav" has nowhere to go.
TEST_F(BrowseButtonTest, APressOffersTheKindAndFileAndWritesOnlyAChosenOne) {
    struct browse_case {
        const char* name;
        bool with_parameter;
        std::optional<std::string> answer;
        scripted_browser::call expected_call;
        std::vector<std::string> expected_writes;
    };
    const browse_case cases[] = {
        {"chosen file written", true, "songs/new.mid", {true, "mid", "popcorn"}, {"songs/new.mid"}},
        {"cancel writes nothing", true, std::nullopt, {true, "mid", "popcorn"}, {}},
        {"without a parameter: wav files, nothing written", false, "x.wav", {true, "wav", ""}, {}},
    };
    for (const browse_case& c : cases) {
        SCOPED_TRACE(c.name);
        logged_parameter p;
        p.extension = "mid";
        p.value = "popcorn";
        browser.calls.clear();
        browser.answer = c.answer;
        auto& button = place(new CMyBrowseButton, {0, 0, 20, 20}, c.with_parameter ? &p : nullptr);
        button.GetControl()->UserClick();
        EXPECT_EQ(browser.calls, std::vector<scripted_browser::call>{c.expected_call});
        EXPECT_EQ(p.text_writes, c.expected_writes);
        drop_widgets();
    }
}

// The button remembers a file name of its own, refreshed by value notifications and by a chosen
// file.
TEST_F(BrowseButtonTest, TheDialogStartsAtTheValueShownLast) {
    logged_parameter p;
    p.extension = "sf2";
    p.value = "piano";
    auto& button = place(new CMyBrowseButton, {0, 0, 20, 20}, &p);
    p.value = "strings";
    p.notify_value_changed();
    // No answer is scripted yet, so this press is cancelled and leaves the remembered name alone.
    button.GetControl()->UserClick();
    ASSERT_EQ(browser.calls.size(), 1u);
    EXPECT_EQ(browser.calls[0].path, "strings");

    // A refused file leaves the parameter, but the next dialog starts at the file chosen.
    p.refuse = true;
    browser.answer = "organ.sf2";
    button.GetControl()->UserClick();
    EXPECT_EQ(p.value, "strings");
    button.GetControl()->UserClick();
    EXPECT_EQ(browser.calls.back().path, "organ.sf2");
    EXPECT_EQ(button.GetPreferredSize(), (VisualSize{20, 20}));
}

// A null dialog pointer makes the press do nothing at all.
TEST_F(BrowseButtonTest, NothingOpensWithoutTheApplicationsDialog) {
    program_panel_services().file_dialog = nullptr;
    logged_parameter p;
    auto& button = place(new CMyBrowseButton, {0, 0, 20, 20}, &p);
    button.GetControl()->UserClick();
    EXPECT_TRUE(p.text_writes.empty());
}

// What a parameter's default control is made of once the widgets are installed.
class DefaultControlTest : public GuiTest {
  protected:
    void SetUp() override { program_model_services().panel_widgets = &widgets; }
    void TearDown() override { program_model_services().panel_widgets = nullptr; }
    param_widget_factory widgets;
};

// The choice depends on more than the data type. A parameter that cannot be edited gets a label
// even if it wants a browse button, and type 0 gives a combo for named entries but an edit with a
// spin button for a range.
TEST_F(DefaultControlTest, EachKindOfValueGetsItsWidgets) {
    struct control_case {
        const char* name;
        int datatype;
        const char* metadata;
        bool editable;
        bool browse;
        // What is made: "edit", "label", "check", "combo", "edit+spin", "edit+browse" or "none".
        const char* made;
    };
    const control_case cases[] = {
        {"text", 1, "", true, false, "edit"},
        {"number", 3, "", true, false, "edit"},
        {"read-only number", 6, "", false, false, "label"},
        {"file name", 1, "wav", true, true, "edit+browse"},
        {"read-only file name", 1, "wav", false, true, "label"},
        {"list", 0, "Sine,Saw", true, false, "combo"},
        {"range list", 0, "range 1,16", true, false, "edit+spin"},
        {"on/off without skinned controls", 4, "", true, false, "check"},
        {"MIDI", 2, "", true, false, "none"},
    };
    for (const control_case& c : cases) {
        SCOPED_TRACE(c.name);
        logged_parameter p;
        p.datatype = c.datatype;
        p.metadata = c.metadata;
        p.editable = c.editable;
        p.browse = c.browse;
        p.extension = "wav";
        // A value that serves as text, as a number and as a file name, so all the cases can share
        // it.
        p.value = "7";
        std::unique_ptr<CVisualOb> made(p.create_panel_control());
        const std::string expected = c.made;
        if (expected == "none") {
            // For this type null is the expected result, and the checks below would dereference
            // it.
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->IsFlagSet(VF_OWNED));
        if (expected == "edit") {
            auto* edit = dynamic_cast<CMyEdit*>(made.get());
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->GetParameter(), &p);
            EXPECT_EQ(edit->widthChars, 10);
            EXPECT_EQ(edit->dataType, c.datatype);
        } else if (expected == "label") {
            auto* label = dynamic_cast<CMyTextLabel*>(made.get());
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->GetText(), "7");
            EXPECT_EQ(label->GetTextColor(), 0u);
        } else if (expected == "check") {
            auto* check = dynamic_cast<CMyCheckBox*>(made.get());
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->GetParameter(), &p);
        } else if (expected == "combo") {
            auto* combo = dynamic_cast<CMyCombobox*>(made.get());
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(combo->GetParameter(), &p);
        } else {
            auto* group = dynamic_cast<CGroup*>(made.get());
            ASSERT_NE(group, nullptr);
            // The two-part controls come as a group with the edit first and the helper beside it,
            // in the same row and the next column.
            ASSERT_EQ(group->GetItems().size(), 2u);
            auto* edit = dynamic_cast<CMyEdit*>(group->GetItems()[0].visual);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->GetParameter(), &p);
            const CGroup::group_item& second = group->GetItems()[1];
            EXPECT_EQ(second.row, 0);
            EXPECT_EQ(second.column, 1);
            EXPECT_TRUE(second.visual->IsFlagSet(VF_OWNED)) << "deleted with the group";
            if (expected == "edit+spin") {
                auto* spin = dynamic_cast<CMySpinButtonCtrl*>(second.visual);
                ASSERT_NE(spin, nullptr);
                // The spin button needs both links: the buddy beside it and the parameter it takes
                // its range from.
                EXPECT_EQ(spin->GetBuddy(), edit);
                EXPECT_EQ(spin->GetParameter(), &p);
            } else {
                auto* button = dynamic_cast<CMyBrowseButton*>(second.visual);
                ASSERT_NE(button, nullptr);
                // Kind and starting name are taken from the parameter's extension and value.
                EXPECT_EQ(button->GetFileKind(), "wav");
                EXPECT_EQ(button->GetFileName(), "7");
            }
        }
    }
}

// Once a maker is set, an on/off parameter no longer gets a check box. The maker receives the
// parameter, a bitmap name and the toggle flag, and the control it returns is used.
TEST_F(DefaultControlTest, SkinnedControlsComeFromTheMakerGiven) {
    logged_parameter p;
    p.datatype = 4;
    std::string asked;
    widgets.SetBitmapControlMaker([&](generic_parameter& parameter, std::string_view bitmap, bool toggle) {
        // Folds the three arguments into one string, so a single comparison checks them all,
        // including that the very same parameter object was passed.
        asked = std::string(bitmap) + (toggle ? " toggle" : " knob") + (&parameter == &p ? " of p" : "");
        return new CGroup;
    });
    std::unique_ptr<CVisualOb> made(p.create_panel_control());
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(asked, "button_sm toggle of p");
}

} // namespace
} // namespace kv::test

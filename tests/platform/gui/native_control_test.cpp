/*
 * Drives native controls through simulated user actions and checks both the state they end in and
 * the notifications they send. Controls built by make() share one parent window and one log, so a
 * test clears the log before the action whose notifications it wants to see. The rule behind most
 * checks is that calls made by the program, such as SetCurSel or SetPos, stay silent, while the
 * User calls report. Where focus and dropped lists are involved, the event queue has to run
 * between an action and its check. The last test covers the number parser alone, without a window.
 */
#include "platform/gui/native_control.h"

#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "platform/gui/window.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

class native_log final : public NativeControlHandler {
  public:
    // Keeps what was reported but not who reported it, so with several controls alive the order
    // and number of entries are all a test can go by.
    void OnControlNotify(NativeControl& /*control*/, NativeNotify what) override { seen.push_back(what); }
    std::vector<NativeNotify> seen;
};

class NativeControlTest : public test::GuiTest {
  protected:
    // The reference stays good while controls_ grows, because the vector moves the pointers and
    // not the controls; the spin test needs this when it makes a buddy after the spin. Controls of
    // earlier loop rounds stay alive beside the new one until TearDown.
    NativeControl& make(NativeKind kind, Rect where = {4, 4, 124, 28}) {
        controls_.push_back(std::make_unique<NativeControl>(kind, parent_, log));
        controls_.back()->MoveWindow(where);
        return *controls_.back();
    }
    void TearDown() override { controls_.clear(); }

    // Members are destroyed in reverse order, so the declaration order matters: the log and the
    // parent must come before the controls that were given them, and the handler before the window
    // that uses it.
    WindowHandler parent_handler_;
    Window parent_{parent_handler_};
    native_log log;
    std::vector<std::unique_ptr<NativeControl>> controls_;
};

TEST_F(NativeControlTest, EditsKeepEveryCharacterSetAndLimitOnlyTyping) {
    const std::string long_text(1000, 'x');
    for (NativeKind kind : {NativeKind::edit, NativeKind::multi_line_edit, NativeKind::editable_combo}) {
        SCOPED_TRACE(static_cast<int>(kind));
        log.seen.clear();
        NativeControl& edit = make(kind);
        edit.SetLimitText(4);
        // 1000 characters go in although the limit is 4, so the limit must not be applied to text
        // set by the program.
        edit.SetWindowText(long_text);
        EXPECT_EQ(edit.GetWindowText(), long_text);
        EXPECT_TRUE(log.seen.empty()) << "a text set by the program is not reported as an edit";

        edit.SetWindowText("ab");
        // Two characters are there and the limit is 4, so "c" and "d" get in and "ef" is dropped:
        // typing is cut, not refused as a whole.
        edit.UserType("cdef");
        EXPECT_EQ(edit.GetWindowText(), "abcd") << "typing stops at the limit";
        ASSERT_FALSE(log.seen.empty());
        EXPECT_EQ(log.seen.back(), NativeNotify::text_change);

        log.seen.clear();
        edit.SetReadOnly(true);
        edit.UserType("z");
        EXPECT_EQ(edit.GetWindowText(), "abcd");
        EXPECT_TRUE(log.seen.empty()) << "a read-only edit takes no typing";
    }
}

TEST_F(NativeControlTest, EditWithoutLimitTakesLongTyping) {
    NativeControl& edit = make(NativeKind::edit);
    // With no SetLimitText call, 300 characters must all arrive; a toolkit default limit below
    // that would show here.
    const std::string typed(300, 'q');
    edit.UserType(typed);
    EXPECT_EQ(edit.GetWindowText(), typed);
}

TEST_F(NativeControlTest, ListsStartEmptyAndReportOnlyTheUsersChoice) {
    for (NativeKind kind : {NativeKind::drop_down_list, NativeKind::editable_combo, NativeKind::list_box}) {
        SCOPED_TRACE(static_cast<int>(kind));
        log.seen.clear();
        NativeControl& list = make(kind, {4, 4, 124, 80});
        EXPECT_EQ(list.AddString("one", 10), 0);
        // AddString returns the index of the new item, and the negative data value must come back
        // with its sign.
        EXPECT_EQ(list.AddString("two", -7), 1);
        EXPECT_EQ(list.GetCount(), 2);
        // The editable combo is left out, so its selection before the first choice is not fixed by
        // this test.
        if (kind != NativeKind::editable_combo) {
            EXPECT_EQ(list.GetCurSel(), -1);
        }
        list.SetCurSel(1);
        EXPECT_EQ(list.GetCurSel(), 1);
        EXPECT_EQ(list.GetItemData(1), -7);
        EXPECT_EQ(list.GetItemText(1), "two");
        EXPECT_TRUE(log.seen.empty());

        // The same kind of change as SetCurSel above, but made as the user, and therefore reported
        // exactly once.
        list.UserChoose(0);
        EXPECT_EQ(list.GetCurSel(), 0);
        EXPECT_EQ(log.seen, std::vector<NativeNotify>{NativeNotify::sel_change});

        // Out of range reads as empty and selects nothing.
        EXPECT_EQ(list.GetItemData(5), 0);
        EXPECT_EQ(list.GetItemText(-2), "");
        // Item 0 is selected at this point, so the -1 below shows that a bad index clears the
        // selection instead of leaving it alone.
        list.SetCurSel(9);
        EXPECT_EQ(list.GetCurSel(), -1);
        list.ResetContent();
        EXPECT_EQ(list.GetCount(), 0);
    }
}

// With the mouse: the arrow drops the list down and the toolkit moves the keyboard into that
// list. The control keeps the focus meanwhile, a click on an item is one choice, and the list's
// closing is told after it; a list the program closes is not told.
TEST_F(NativeControlTest, DroppingAListDownKeepsTheFocusAndAClickedItemIsOneChoice) {
    for (NativeKind kind : {NativeKind::drop_down_list, NativeKind::editable_combo}) {
        SCOPED_TRACE(static_cast<int>(kind));
        parent_.ShowWindow(true);
        NativeControl& list = make(kind);
        for (const char* item : {"one", "two", "three"}) list.AddString(item, 0);
        list.SetFocus();
        // Lets the focus change finish first, so that its notifications are in the log before it
        // is cleared and are not counted with those of the drop-down.
        process_gui_events();
        ASSERT_TRUE(list.HasFocus());
        log.seen.clear();
        list.UserClickArrow();
        process_gui_events();
        ASSERT_TRUE(list.GetDroppedState());
        EXPECT_TRUE(list.HasFocus());
        list.UserClickItem(2);
        process_gui_events();
        EXPECT_FALSE(list.GetDroppedState());
        EXPECT_TRUE(list.HasFocus());
        EXPECT_EQ(list.GetCurSel(), 2);
        EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), NativeNotify::sel_change), 1);
        EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), NativeNotify::kill_focus), 0);
        // Counting close_up from the choice onwards and then over the whole log gives 1 both
        // times, which proves that no closing was reported before the choice.
        const auto chosen = std::find(log.seen.begin(), log.seen.end(), NativeNotify::sel_change);
        EXPECT_EQ(std::count(chosen, log.seen.end(), NativeNotify::close_up), 1);
        EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), NativeNotify::close_up), 1);
        list.UserClickItem(0); // the list is up no more: nothing
        EXPECT_EQ(list.GetCurSel(), 2);

        list.ShowDropDown(true);
        process_gui_events();
        ASSERT_TRUE(list.GetDroppedState());
        // Cleared after the opening, so only what the program's own closing reports is counted.
        log.seen.clear();
        list.ShowDropDown(false);
        process_gui_events();
        EXPECT_FALSE(list.GetDroppedState());
        EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), NativeNotify::close_up), 0);
    }
}

TEST_F(NativeControlTest, InsertedItemsLeaveTheSelectionOnItsItem) {
    for (NativeKind kind : {NativeKind::drop_down_list, NativeKind::list_box}) {
        SCOPED_TRACE(static_cast<int>(kind));
        log.seen.clear();
        NativeControl& list = make(kind, {4, 4, 124, 80});
        EXPECT_EQ(list.InsertString(0, "b", 2), 0);
        EXPECT_EQ(list.GetCurSel(), -1) << "a first item is not chosen by itself";
        EXPECT_EQ(list.InsertString(0, "a", 1), 0);
        EXPECT_EQ(list.InsertString(99, "c", 3), 2) << "past the end: appended";
        list.SetCurSel(1);
        // The list is a, b, c with b selected at 1. An item put in front moves b to 2, and the
        // selection must move with it rather than stay at the old number.
        EXPECT_EQ(list.InsertString(0, "0", 0), 0);
        EXPECT_EQ(list.GetCurSel(), 2);
        EXPECT_EQ(list.GetItemText(2), "b");
        EXPECT_EQ(list.GetItemData(2), 2);
        EXPECT_TRUE(log.seen.empty()) << "inserting is no choice of the user";
    }
}

TEST_F(NativeControlTest, SpinStepsWithinItsRangeAndWritesItsBuddy) {
    struct step_case {
        const char* name;
        int lower, upper; // INT_MIN: leave the default range
        const char* buddy_text;
        int steps;
        int expected;
    };
    // In the "-5 Hz" row the step is added before the range is applied: -5 + 1 = -4, brought up to
    // 0. Limiting first would give 1. In the reversed row two steps up from 5 move towards the
    // upper value 0 and give 3.
    const step_case cases[] = {
        {"default range starts at 1 and stops at 1", INT_MIN, 0, nullptr, -3, 1},
        {"default range stops at 128", INT_MIN, 0, "126", 5, 128},
        {"starts from the buddy's number", 0, 1000, "41", 1, 42},
        {"buddy text with blanks and a unit", 0, 1000, "  -5 Hz", 1, 0},
        {"far past 16 bits", 0, 1000000, "70000", 1, 70001},
        {"reversed range: up counts down", 10, 0, "5", 2, 3},
        {"buddy without a number starts at 0", -10, 10, "abc", -1, -1},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        log.seen.clear();
        NativeControl& spin = make(NativeKind::spin, {4, 4, 22, 24});
        NativeControl* buddy = nullptr;
        if (c.buddy_text != nullptr) {
            buddy = &make(NativeKind::edit, {30, 4, 90, 24});
            buddy->SetWindowText(c.buddy_text);
            // The buddy already holds its text when it is attached, and the range follows later;
            // neither may overwrite that text, since the first step starts from it.
            spin.SetBuddy(buddy);
        }
        if (c.lower != INT_MIN) spin.SetRange(c.lower, c.upper);
        spin.UserStep(c.steps);
        EXPECT_EQ(spin.GetPos(), c.expected);
        if (buddy != nullptr) {
            EXPECT_EQ(buddy->GetWindowText(), std::to_string(c.expected));
        }
        // Each step reports, even one that cannot move: -3 from position 1 stays at 1 and still
        // logs three entries. The buddy uses the same log, so this also shows that the spin's
        // writing into it is not reported as an edit.
        EXPECT_EQ(log.seen.size(), static_cast<size_t>(std::abs(c.steps)));
    }
}

TEST_F(NativeControlTest, ArrowKeysStepASpinAndEnterOrTabOnlyNavigate) {
    NativeControl& spin = make(NativeKind::spin, {4, 4, 22, 24});
    spin.SetRange(0, 10);
    spin.SetPos(5);
    spin.UserPressKey(vk_up);
    spin.UserPressKey(vk_up);
    // Two up and one down from 5 give 6.
    spin.UserPressKey(vk_down);
    EXPECT_EQ(spin.GetPos(), 6);
    log.seen.clear();
    spin.UserPressKey(vk_return);
    EXPECT_EQ(spin.GetPos(), 6);
    EXPECT_EQ(log.seen, std::vector<NativeNotify>{NativeNotify::navigate});
    // The notification carries only its kind, so the handler has to ask the control which key was
    // pressed and in which direction to go.
    EXPECT_EQ(spin.NavigationKey(), vk_return);
    spin.UserPressKey(vk_tab, mk_shift);
    EXPECT_EQ(spin.NavigationKey(), vk_tab);
    EXPECT_TRUE(spin.NavigationBackwards());
}

TEST_F(NativeControlTest, DisabledSpinDoesNotStep) {
    NativeControl& spin = make(NativeKind::spin, {4, 4, 22, 24});
    spin.EnableWindow(false);
    spin.UserStep(3);
    // 1 is where the default range starts, so the position has not moved.
    EXPECT_EQ(spin.GetPos(), 1);
    EXPECT_TRUE(log.seen.empty());
}

TEST_F(NativeControlTest, SliderCountsDownTheTrackAndReportsOnlyUserMoves) {
    NativeControl& slider = make(NativeKind::vertical_slider, {4, 4, 34, 60});
    slider.SetRange(0, 100);
    slider.SetPos(75);
    EXPECT_EQ(slider.GetPos(), 75);
    slider.SetPos(250);
    EXPECT_EQ(slider.GetPos(), 100) << "kept within the range";
    EXPECT_TRUE(log.seen.empty());

    // The argument is a position in the range, not a distance in pixels.
    slider.UserDrag(20);
    EXPECT_EQ(slider.GetPos(), 20);
    slider.UserStep(2); // down the track
    EXPECT_EQ(slider.GetPos(), 22);
    EXPECT_FALSE(log.seen.empty());
    EXPECT_EQ(log.seen.back(), NativeNotify::position);
}

TEST_F(NativeControlTest, ButtonsAndBoxesReportClicks) {
    NativeControl& button = make(NativeKind::button);
    button.SetWindowText("Go");
    button.UserClick();
    EXPECT_EQ(log.seen, (std::vector<NativeNotify>{NativeNotify::pressed, NativeNotify::released,
                                                   NativeNotify::clicked}));

    NativeControl& check = make(NativeKind::check_box, {4, 30, 124, 50});
    check.SetCheck(true);
    EXPECT_TRUE(check.GetCheck());
    log.seen.clear();
    // The box was switched on by SetCheck, so the click turns it off. Unlike the button it reports
    // a click without pressed and released.
    check.UserClick();
    EXPECT_FALSE(check.GetCheck());
    EXPECT_EQ(log.seen, std::vector<NativeNotify>{NativeNotify::clicked});

    NativeControl& radio_a = make(NativeKind::radio_button, {4, 54, 124, 74});
    // No group is set up for the two; having the same parent is enough to link them.
    NativeControl& radio_b = make(NativeKind::radio_button, {4, 78, 124, 98});
    radio_a.UserClick();
    radio_b.UserClick();
    EXPECT_FALSE(radio_a.GetCheck()) << "radio boxes of one window exclude each other";
    EXPECT_TRUE(radio_b.GetCheck());
}

TEST_F(NativeControlTest, ControlOutlivingItsParentWindowIsHarmless) {
    WindowHandler handler;
    auto parent = std::make_unique<Window>(handler);
    // Made directly and not by make(), because this control must outlive a parent of its own.
    NativeControl edit(NativeKind::edit, *parent, log);
    parent.reset();
    // After the parent is gone the text is not kept anywhere: it reads back as empty, and a grab
    // has no width.
    edit.SetWindowText("gone");
    EXPECT_EQ(edit.GetWindowText(), "");
    EXPECT_EQ(edit.Grab().width(), 0);
}

TEST(ParseLeadingInt, ReadsTheNumberAtTheStart) {
    struct parse_case {
        const char* text;
        int expected;
    };
    // Leading blanks and a sign are accepted and reading stops at the first other character, so "
    // -3x" gives -3. Numbers too large for an int stop at its ends instead of wrapping. A result
    // of 0 can also mean that there was no number.
    const parse_case cases[] = {{"12", 12},
                                {" -3x", -3},
                                {"+7", 7},
                                {"", 0},
                                {"abc", 0},
                                {"-", 0},
                                {"99999999999", INT_MAX},
                                {"-99999999999", INT_MIN}};
    for (const parse_case& c : cases) EXPECT_EQ(parse_leading_int(c.text), c.expected) << c.text;
}

} // namespace
} // namespace kv::platform

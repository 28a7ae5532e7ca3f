// Dialogs made from a layout: the toolkit's window and the controls kept in memory must list,
// sort and select alike, and the handler hears only the user's choices.

#include "platform/gui/dialog.h"

#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::platform {
namespace {

// Runs one layout both as a real window through DoModal and in memory through
// MemoryDialogControls, with the same recording handler; what that handler writes down is compared
// at the end. DoModal returns only once the dialog has closed, so each window test posts its
// script beforehand, and the script runs inside the dialog's own event loop, where it reads
// controls, chooses items and presses keys. A guard posted after the script cancels a dialog that
// is still open. The process_gui_events call that follows runs whatever is still queued before the
// test's locals go away. The memory test needs no event loop and calls the handler directly.
enum : int { id_list = 7, id_combo = 8, id_hint = 9 };

const DialogTemplate& test_layout() {
    // Built once and returned by reference, so every test uses the same layout. Only the list is
    // sorted; the combo box keeps the order of adding, which lets one set of strings check both
    // behaviours.
    static const DialogTemplate layout{"Choose",
                                       {{id_list, DialogControlKind::list_box, "Modules", 0, 0, true},
                                        {id_combo, DialogControlKind::combo_box, "Mode", 1, 0, false},
                                        {id_hint, DialogControlKind::read_only_text, "", 0, 1, false}}};
    return layout;
}

// Fills the controls the same way each time and writes down what it hears.
class recording_dialog : public DialogHandler {
  public:
    void OnInitDialog(DialogControls& c) override {
        // The item data mixes length and first letter, so it shows whether data stays with its
        // text through sorting: "osc" gets 3 * 100 + 111 = 411, while "Osc" gets 379.
        for (const char* text : {"osc", "Filter", "amp", "Osc"})
            c.AddString(id_list, text, static_cast<intptr_t>(std::string(text).size() * 100 + text[0]));
        c.AddString(id_combo, "Poly", 1);
        c.AddString(id_combo, "Mono", 2);
        c.SetWindowText(id_hint, "pick one");
        // The handler's own choice is not reported back to it.
        c.SetCurSel(id_list, 0);
    }
    void OnSelChange(DialogControls& c, int id) override {
        heard.push_back("change " + std::to_string(id) + " " + std::to_string(c.GetCurSel(id)));
        // The hint is rewritten from inside the notification, so a test that reads it straight
        // after a choice also checks that the handler has already run.
        if (id == id_list) c.SetWindowText(id_hint, c.GetItemText(id_list, c.GetCurSel(id_list)));
    }
    bool OnOK(DialogControls& c) override {
        const int list = c.GetCurSel(id_list);
        const int combo = c.GetCurSel(id_combo);
        // With nothing chosen in the combo box the index is negative, and 0 is written without
        // asking for item data. The list needs no such guard, because OnInitDialog has chosen an
        // item there.
        heard.push_back("ok " + std::to_string(c.GetItemData(id_list, list)) + " " +
                        std::to_string(combo < 0 ? 0 : c.GetItemData(id_combo, combo)));
        return accept;
    }

    bool accept = true;
    std::vector<std::string> heard;
};

class DialogTest : public test::GuiTest {
  protected:
    // Posted after a script: a dialog still open by then failed to close when it should have; it
    // is cancelled so that the test ends.
    static void fail_if_still_open(const char* expected) {
        post_to_gui_thread([expected] {
            // An empty caption is taken to mean that no dialog is open, so this guard works only
            // for layouts with a caption.
            if (open_dialog_caption().empty()) return;
            ADD_FAILURE() << "the dialog is still open; expected " << expected;
            inject_dialog_key(vk_escape);
        });
    }
};

TEST_F(DialogTest, TheWindowListsSortedChoosesAndClosesWithOk) {
    recording_dialog handler;
    std::vector<std::string> list, combo;
    std::string caption, hint_before, hint_after;
    post_to_gui_thread([&] {
        caption = open_dialog_caption();
        list = open_dialog_items(id_list);
        combo = open_dialog_items(id_combo);
        hint_before = open_dialog_text(id_hint);
        // Item 2 of the sorted list is "osc". The handler copies its text to the hint before the
        // next line reads it.
        EXPECT_TRUE(choose_in_open_dialog(id_list, 2));
        hint_after = open_dialog_text(id_hint);
        EXPECT_TRUE(choose_in_open_dialog(id_combo, 1));
        // The combo box has items 0 and 1 only, and no control has the id 99. Both calls must fail
        // and leave nothing in the handler's record.
        EXPECT_FALSE(choose_in_open_dialog(id_combo, 2));
        EXPECT_FALSE(choose_in_open_dialog(99, 0));
        inject_dialog_key(vk_return);
    });
    fail_if_still_open("OK to close it");
    EXPECT_EQ(DoModal(test_layout(), handler), DialogResult::ok);
    // Runs the guard if it is still queued; the dialog is closed by now, so it finds no caption
    // and returns.
    process_gui_events();

    EXPECT_EQ(caption, "Choose");
    EXPECT_EQ(list, (std::vector<std::string>{"amp", "Filter", "osc", "Osc"}));
    EXPECT_EQ(combo, (std::vector<std::string>{"Poly", "Mono"}));
    EXPECT_EQ(hint_before, "pick one");
    EXPECT_EQ(hint_after, "osc");
    // "osc" was added first: 3 letters, 'o' = 111.
    EXPECT_EQ(handler.heard, (std::vector<std::string>{"change 7 2", "change 8 1", "ok 411 2"}));
    EXPECT_TRUE(open_dialog_items(id_list).empty()) << "nothing is open after the dialog closed";
}

TEST_F(DialogTest, ARefusedOkKeepsTheDialogOpenAndCancelChangesNothing) {
    recording_dialog handler;
    // OnOK still records its call but returns false, so Return must leave the dialog open for the
    // Escape that follows.
    handler.accept = false;
    bool open_after_ok = false;
    post_to_gui_thread([&] {
        inject_dialog_key(vk_return);
        open_after_ok = !open_dialog_caption().empty();
        inject_dialog_key(vk_escape);
    });
    fail_if_still_open("Escape to close it");
    EXPECT_EQ(DoModal(test_layout(), handler), DialogResult::cancel);
    process_gui_events();
    EXPECT_TRUE(open_after_ok);
    // The handler's own choice of the first item ("amp": 3 letters, 'a' = 97) holds; the combo
    // started with nothing chosen, as a list does.
    EXPECT_EQ(handler.heard, std::vector<std::string>{"ok 397 0"});
}

// The order ignores case, and texts that then compare equal stay in the order of adding, so "line"
// added last follows both "Line" items. Digits compare as characters, not as numbers: "b10" comes
// before "b2".
TEST(MemoryDialogTest, SortedControlsOrderAsTheWindowDoesAndKeepTheChoice) {
    const struct {
        std::vector<std::string> added;
        std::vector<std::string> shown;
    } cases[] = {
        {{"osc", "Filter", "amp", "Osc"}, {"amp", "Filter", "osc", "Osc"}},
        {{"Line", "Line", "ADSR", "line"}, {"ADSR", "Line", "Line", "line"}},
        {{"b2", "b10", "B1"}, {"B1", "b10", "b2"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        MemoryDialogControls controls(test_layout());
        std::vector<std::string> plain;
        for (const std::string& text : c.added) {
            // A plain vector built with sorted_position alone must end up the same as the sorted
            // control, so code that places items itself can rely on that function.
            plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(sorted_position(plain, text)), text);
            controls.AddString(id_list, text, 0);
            controls.AddString(id_combo, text, 0);
        }
        EXPECT_EQ(controls.Items(id_list), c.shown);
        EXPECT_EQ(plain, c.shown);
        EXPECT_EQ(controls.Items(id_combo), c.added) << "an unsorted control keeps the order of adding";
    }

    MemoryDialogControls controls(test_layout());
    recording_dialog handler;
    handler.OnInitDialog(controls);
    controls.Choose(handler, id_list, 2); // "osc"
    // "ADSR" sorts before "amp" and pushes "osc" from index 2 to 3. The selection must move with
    // its item, not stay on the number.
    controls.AddString(id_list, "ADSR", 5);
    EXPECT_EQ(controls.GetItemText(id_list, controls.GetCurSel(id_list)), "osc");
    // Indexes outside the list give an empty text or zero data, and adding a string to a control
    // that holds no items gives -1.
    EXPECT_EQ(controls.GetItemText(id_list, 9), "");
    EXPECT_EQ(controls.GetItemData(id_list, -1), 0);
    EXPECT_EQ(controls.AddString(id_hint, "text", 0), -1);
    controls.ResetContent(id_list);
    EXPECT_EQ(controls.GetCurSel(id_list), -1);
    // Only Choose counts as the user's choice. The SetCurSel in OnInitDialog, the shift caused by
    // "ADSR" and the reset must all go unreported.
    EXPECT_EQ(handler.heard, std::vector<std::string>{"change 7 2"});
}

} // namespace
} // namespace kv::platform

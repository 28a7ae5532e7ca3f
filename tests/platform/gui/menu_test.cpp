// Menus as data, pop-up menus driven by scripted keys, accelerators and command routing.

#include "platform/gui/menu.h"

#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace kv::platform {
namespace {

// Checks menus built as plain data, pop-up menus driven by queued key presses, accelerator lookup
// and command routing. The menu tests start from one sample menu, which is edited in place or
// shown as a pop-up and steered by keys posted beforehand. The routing test puts two recording
// targets behind a router, sends commands through it, then lets the same targets set the state of
// a menu's items.
class MenuTest : public test::GuiTest {};

// Command 2 is disabled and sits after a separator, so keyboard navigation has two entries in a
// row to skip.
Menu edit_menu() {
    Menu menu;
    menu.AppendItem(1, "Cu&t", "Ctrl+X");
    menu.AppendSeparator();
    menu.AppendItem(2, "&Copy", "Ctrl+C");
    menu.AppendItem(3, "&Paste", "Ctrl+V");
    Menu& more = menu.AppendSubMenu("&More");
    more.AppendItem(10, "Select &All");
    more.AppendItem(11, "&Invert Selection");
    menu.EnableItem(2, false);
    return menu;
}

TEST_F(MenuTest, ItemsInsertRemoveAndAreFoundInSubMenus) {
    Menu menu = edit_menu();
    // Insertion goes by position and a position past the end appends: Delete lands at 1 and pushes
    // the separator to 2, while 99 puts Bottom last, at 6. The count of 7 leaves out the two items
    // inside the sub-menu.
    menu.InsertItem(1, 4, "&Delete");
    menu.InsertItem(99, 5, "&Bottom");
    ASSERT_EQ(menu.GetItemCount(), 7u);
    EXPECT_EQ(menu.item(1).id, 4);
    EXPECT_TRUE(menu.item(2).separator);
    EXPECT_EQ(menu.item(6).id, 5);
    menu.CheckItem(11, true);
    ASSERT_NE(menu.FindItem(11), nullptr);
    EXPECT_TRUE(menu.FindItem(11)->checked);
    EXPECT_FALSE(menu.FindItem(2)->enabled);
    EXPECT_EQ(menu.FindItem(0), nullptr); // separators and sub-menu entries have no command
    menu.EnableItem(77, false);           // unknown ids change nothing
    // Removal also takes a position, not a command id: entry 1 is Delete, whose id is 4. Six
    // entries remain, at 0 to 5, so position 6 is then refused.
    EXPECT_TRUE(menu.RemoveItem(1));
    EXPECT_FALSE(menu.RemoveItem(6));
    EXPECT_EQ(menu.FindItem(4), nullptr);
}

TEST_F(MenuTest, PopupReturnsTheScriptedChoiceAndZeroOnEscape) {
    struct Case {
        const char* name;
        std::vector<unsigned> keys;
        int expected;
    };
    // In the sub-menu case the third Down reaches More, Right opens it on its first entry, and one
    // more Down moves to command 11.
    const Case cases[] = {
        // Down moves past the separator and the disabled Copy.
        {"second enabled item", {vk_down, vk_down, vk_return}, 3},
        {"first item", {vk_down, vk_return}, 1},
        {"into the sub-menu", {vk_down, vk_down, vk_down, vk_right, vk_down, vk_return}, 11},
        {"escape", {vk_down, vk_escape}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keys are queued first because TrackPopupMenu returns only once the menu has closed.
        for (unsigned key : c.keys) post_to_gui_thread([key] { inject_popup_menu_key(key); });
        // A script that leaves the menu open would hang the test: close whatever is left.
        for (int i = 0; i < 3; ++i) post_to_gui_thread([] { inject_popup_menu_key(vk_escape); });
        EXPECT_EQ(TrackPopupMenu(edit_menu(), {40, 40}), c.expected);
        // Runs the Escapes the menu did not use up, so that they cannot close the next case's
        // menu.
        process_gui_events();
    }
}

TEST(AcceleratorTest, KeysMatchWithExactlyTheirModifiers) {
    const std::vector<Accelerator> table = {{'S', mk_control, 100},
                                            {'S', mk_control | mk_shift, 101},
                                            {vk_delete, 0, 102},
                                            {vk_f1 + 4, accel_alt, 103}};
    EXPECT_EQ(TranslateAccelerator(table, 'S', mk_control), 100);
    EXPECT_EQ(TranslateAccelerator(table, 'S', mk_control | mk_shift), 101);
    EXPECT_EQ(TranslateAccelerator(table, 'S', 0), 0);
    EXPECT_EQ(TranslateAccelerator(table, vk_delete, mk_lbutton | kf_repeat), 102); // other bits do not count
    EXPECT_EQ(TranslateAccelerator(table, vk_delete, mk_control), 0);
    EXPECT_EQ(TranslateAccelerator(table, vk_f1 + 4, accel_alt), 103);
}

// A target that answers for the commands in its table and counts what it runs.
struct Target : CommandTarget {
    std::map<int, CommandUI> answers;
    std::vector<int> ran;
    // Returning false passes the command on; the enabled state is not checked here, so a disabled
    // command stays out of ran only if the router asks OnUpdateCommandUI first.
    bool OnCommand(int id) override {
        if (!answers.count(id)) return false;
        ran.push_back(id);
        return true;
    }
    void OnUpdateCommandUI(CommandUI& ui) override {
        auto it = answers.find(ui.id);
        // Leaving handled unset tells the router to ask the next target.
        if (it == answers.end()) return;
        ui.enabled = it->second.enabled;
        ui.checked = it->second.checked;
        ui.handled = true;
    }
};

TEST(CommandRouterTest, FirstAnsweringTargetDecidesAndRuns) {
    Target view, app;
    view.answers[1] = {1, true, false};
    view.answers[2] = {2, false, true};
    app.answers[2] = {2, true, false}; // hidden behind the view's answer
    app.answers[3] = {3, true, true};
    CommandRouter router;
    router.AddTarget(view);
    router.AddTarget(app);
    EXPECT_TRUE(router.Route(1));
    // The view's disabled answer ends the search, so the app's enabled entry for 2 is not tried.
    EXPECT_FALSE(router.Route(2)); // disabled by the view
    EXPECT_TRUE(router.Route(3));
    EXPECT_FALSE(router.Route(4)); // nobody answers
    EXPECT_EQ(view.ran, (std::vector<int>{1}));
    EXPECT_EQ(app.ran, (std::vector<int>{3}));

    Menu menu;
    menu.AppendItem(1, "One");
    menu.AppendSubMenu("Sub").AppendItem(2, "Two");
    menu.AppendItem(3, "Three");
    menu.AppendItem(4, "Four");
    router.UpdateMenu(menu);
    EXPECT_TRUE(menu.FindItem(1)->enabled);
    EXPECT_FALSE(menu.FindItem(2)->enabled);
    EXPECT_TRUE(menu.FindItem(2)->checked);
    EXPECT_TRUE(menu.FindItem(3)->checked);
    EXPECT_FALSE(menu.FindItem(4)->enabled);

    router.RemoveTarget(view);
    // With the view gone the app's own answer for 2 counts, and its record grows from 3 to 3, 2.
    EXPECT_TRUE(router.Route(2));
    EXPECT_EQ(app.ran, (std::vector<int>{3, 2}));
}

} // namespace
} // namespace kv::platform

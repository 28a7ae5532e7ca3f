// Property sheets: pages made when first shown and applied only then, Apply following the pages'
// modified flags, a refusing page keeping the sheet open; the controls' user actions in memory;
// the toolkit's sheet making only the page in front; and the Help button opening the help topic of
// the page in front.

#include "gui_fixture.h"
#include "platform/framework/user_services.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "platform/gui/property_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::test {
namespace {

using platform::PageControlKind;

// Counts the calls a sheet makes to its page, so a test can tell a page that was never made from
// one made but not applied.
struct counting_page final : platform::PageHandler {
    int inits = 0;
    int applies = 0;
    int commands = 0;
    int last_command = 0;
    bool refuse = false;
    void OnInitDialog(platform::PageControls& controls) override {
        ++inits;
        // Leaves a visible trace in the edit field, which proves that the handler's text reaches
        // the controls of the page.
        controls.SetWindowText(3, "filled");
    }
    void OnCommand(platform::PageControls& controls, int id) override {
        ++commands;
        last_command = id;
        // This call is what enables Apply: the page itself has to say that it was changed.
        controls.SetModified(true);
    }
    bool OnApply(platform::PageControls&) override {
        // Counted before the answer is given, so a refused attempt counts as well.
        ++applies;
        return !refuse;
    }
};

// The tests address controls by the ids here. The last number of the spin button names its buddy,
// control 3; for the radio buttons it is the group, so 5 and 6 belong together and 7 stands apart.
// The true on the combo box makes it keep its items sorted.
const platform::PageTemplate sheet_test_layout{
    "Page",
    {
        {1, PageControlKind::check_box, "Check", 0, 0},
        {2, PageControlKind::push_button, "Push", 1, 0},
        {3, PageControlKind::edit, "Number", 0, 1},
        {4, PageControlKind::spin, "", 1, 1, 1, false, 0, 3},
        {5, PageControlKind::radio_button, "A", 0, 2, 1, false, 1},
        {6, PageControlKind::radio_button, "B", 1, 2, 1, false, 1},
        {7, PageControlKind::radio_button, "Other group", 2, 2, 1, false, 2},
        {8, PageControlKind::slider, "", 0, 3},
        {9, PageControlKind::combo_box, "List", 0, 4, 1, true},
    }};

class PropertySheetTest : public GuiTest {};

TEST_F(PropertySheetTest, PagesAreMadeWhenFirstShownAndOnlyMadePagesApply) {
    counting_page a, b, c;
    // The sheet opens on page 1, the middle one, so a page made merely because it comes first
    // would show up in a.inits.
    platform::MemoryPropertySheet sheet(
        {{sheet_test_layout, &a}, {sheet_test_layout, &b}, {sheet_test_layout, &c}}, 1);
    EXPECT_EQ(a.inits, 0);
    EXPECT_EQ(b.inits, 1);
    EXPECT_EQ(c.inits, 0);
    // b has filled in its field by now, and that alone must not count as a modification.
    EXPECT_FALSE(sheet.IsApplyEnabled());

    sheet.ShowPage(2);
    sheet.ShowPage(1);
    // Page 2 comes to the front a second time; its controls must be kept and not initialised
    // again.
    sheet.ShowPage(2);
    EXPECT_EQ(c.inits, 1) << "a page is made once";
    EXPECT_EQ(sheet.Page(2).GetWindowText(3), "filled");

    // The click reaches the handler, whose OnCommand marks the page as modified, and that enables
    // Apply.
    sheet.Page(2).Click(c, 1);
    EXPECT_TRUE(sheet.IsApplyEnabled());
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(a.applies, 0) << "a page never shown is never applied";
    EXPECT_EQ(b.applies, 1) << "a shown page applies even unmodified; it decides what to write";
    EXPECT_EQ(c.applies, 1);
    EXPECT_FALSE(sheet.IsApplyEnabled());
}

TEST_F(PropertySheetTest, ARefusingPageKeepsTheSheetOpenWithItInFront) {
    counting_page a, b;
    platform::MemoryPropertySheet sheet({{sheet_test_layout, &a}, {sheet_test_layout, &b}}, 0);
    sheet.ShowPage(1);
    sheet.Page(0).Click(a, 1);
    // Page 1 is made and put in front, so when page 0 refuses, the sheet has to switch back to it,
    // and page 1 would have been applied had its turn come.
    sheet.ShowPage(1);
    a.refuse = true;
    // Pages are asked in order and the first refusal ends the round, so OK returns false before b
    // is called.
    EXPECT_FALSE(sheet.OK());
    EXPECT_EQ(sheet.GetActivePage(), 0);
    EXPECT_EQ(b.applies, 0) << "pages after the refusing one wait";
    EXPECT_TRUE(sheet.IsApplyEnabled()) << "the refused page stays modified";
}

TEST_F(PropertySheetTest, ControlsTakeTheUsersActionsAsTheToolkitsWould) {
    counting_page page;
    // The controls are used without a sheet, so each user action is given the handler it should
    // report to.
    platform::MemoryPageControls controls(sheet_test_layout);

    controls.Click(page, 1);
    EXPECT_TRUE(controls.GetCheck(1));
    controls.Click(page, 1);
    EXPECT_FALSE(controls.GetCheck(1));

    // Set before the clicks in the other group, so that a click clearing too many buttons would be
    // noticed.
    controls.SetCheck(7, true);
    controls.Click(page, 5);
    controls.Click(page, 6);
    EXPECT_FALSE(controls.GetCheck(5)) << "radio buttons of one group exclude each other";
    EXPECT_TRUE(controls.GetCheck(6));
    EXPECT_TRUE(controls.GetCheck(7)) << "another group is left alone";

    controls.SetRange(4, 1, 128);
    // 200 is beyond the range and becomes 128, and the buddy shows the limited value, not the one
    // asked for.
    controls.SetPos(4, 200);
    EXPECT_EQ(controls.GetWindowText(3), "128") << "a spin button writes its buddy within its range";
    controls.Spin(page, 4, 1);
    EXPECT_EQ(controls.GetPos(4), 128);
    controls.Type(page, 3, "12");
    // The step starts from the typed 12 and not from the earlier position 128, so the result is
    // 11. The buddy's text is what counts.
    controls.Spin(page, 4, -1);
    EXPECT_EQ(controls.GetWindowText(3), "11");

    controls.SetRange(8, 1, 500);
    // 0 lies below the range, so the slider stops at 1, and the handler is still told.
    controls.Slide(page, 8, 0);
    EXPECT_EQ(controls.GetPos(8), 1);
    EXPECT_EQ(page.last_command, 8);

    controls.AddString(9, "b", 2);
    controls.AddString(9, "A", 1);
    controls.AddString(9, "c", 3);
    // Added as b, A, c and read back in order, because the template asks for sorting. Code that
    // keeps an index from before an insertion would point at the wrong item.
    EXPECT_EQ(controls.Items(9), (std::vector<std::string>{"A", "b", "c"}));

    // Taken after all earlier actions, so only the two blocked ones below could change the count.
    const int before = page.commands;
    controls.EnableWindow(1, false);
    controls.Click(page, 1);
    controls.ShowWindow(3, false);
    controls.Type(page, 3, "5");
    EXPECT_EQ(page.commands, before) << "disabled and hidden controls take nothing";
    EXPECT_FALSE(controls.GetCheck(1));
}

TEST_F(PropertySheetTest, NumberFieldsReadWholeNumbersOnly) {
    struct row {
        const char* text;
        bool ok;
        int value;
    };
    // Stricter than reading a leading number: "12a" and "1.5" fail as a whole, while blanks around
    // the number are allowed. 2147483648 is one more than an int holds and is refused, not
    // limited.
    for (const row& r : std::initializer_list<row>{{"42", true, 42},
                                                   {" -7 ", true, -7},
                                                   {"+3", true, 3},
                                                   {"", false, 0},
                                                   {"12a", false, 0},
                                                   {"1.5", false, 0},
                                                   {"2147483647", true, 2147483647},
                                                   {"2147483648", false, 0}}) {
        int value = 0;
        EXPECT_EQ(platform::parse_int_field(r.text, value), r.ok) << r.text;
        // The value is compared only after success, so callers should not rely on what a failed
        // call leaves in it.
        if (r.ok) {
            EXPECT_EQ(value, r.value) << r.text;
        }
    }
}

TEST_F(PropertySheetTest, TheToolkitsSheetMakesOnlyThePageInFront) {
    counting_page a, b;
    // Page 1 is chosen as the front page, so a stays without controls although it is listed first.
    const platform::Surface shot =
        platform::RenderSheet("Sheet", {{sheet_test_layout, &a}, {sheet_test_layout, &b}}, 1);
    EXPECT_EQ(a.inits, 0);
    EXPECT_EQ(b.inits, 1);
    EXPECT_EQ(b.commands, 0) << "what the handler fills in is no user action";
    EXPECT_GT(shot.width(), 100);
    EXPECT_GT(shot.height(), 100);
}

// What the toolkit's form reports to its handler, and what it holds when OK is pressed.
struct qt_form_page final : platform::PageHandler {
    // Keeps the ids in the order they were reported, so that extra and repeated calls show as well
    // as missing ones.
    std::vector<int> commands;
    std::string number_at_ok;
    // Each starts as the opposite of what the test expects at the end, so an OnApply that is never
    // called makes the test fail.
    bool a_at_ok = true, b_at_ok = false, other_at_ok = false;
    // Sets the scene for the queued actions: 5 is checked so that choosing 6 must clear it, 7 is
    // checked so that it must survive, and 2 is hidden so that a click on it must be refused.
    void OnInitDialog(platform::PageControls& controls) override {
        controls.SetRange(4, 1, 20);
        controls.SetPos(4, 5);
        controls.SetCheck(5, true);
        controls.SetCheck(7, true);
        controls.ShowWindow(2, false);
    }
    void OnCommand(platform::PageControls&, int id) override { commands.push_back(id); }
    // Copies the values out of the controls, because the test looks at them only after DoModalPage
    // has returned.
    bool OnApply(platform::PageControls& controls) override {
        number_at_ok = controls.GetWindowText(3);
        a_at_ok = controls.GetCheck(5);
        b_at_ok = controls.GetCheck(6);
        other_at_ok = controls.GetCheck(7);
        return true;
    }
};

TEST_F(PropertySheetTest, TheToolkitsFormTakesTheUsersInputAsTheMemoryControlsDo) {
    qt_form_page page;
    // Starts as true, the wrong answer, so the check fails if the queued code never runs.
    bool hidden_clickable = true;
    std::string spun;
    // DoModalPage returns only when the form closes, so the user's actions are queued beforehand
    // and run while it is open. Capturing locals by reference works because they outlive that
    // call.
    platform::post_to_gui_thread([&] {
        hidden_clickable = platform::click_in_open_sheet(2);
        EXPECT_TRUE(platform::click_in_open_sheet(6));
        EXPECT_TRUE(platform::type_in_open_sheet(3, "20"));
        // The field holds 20, the top of the range, so this step changes nothing; the step down
        // afterwards gives the 19 that OnApply reads.
        EXPECT_TRUE(platform::click_in_open_sheet(4, +1));
        spun = platform::open_sheet_text(3);
        EXPECT_TRUE(platform::click_in_open_sheet(4, -1));
        platform::inject_dialog_key(platform::vk_return);
    });
    // Queued second, so it runs after the actions above. If Return did not close the form, it
    // records a failure and presses Escape, since the test would otherwise wait forever.
    platform::post_to_gui_thread([] {
        if (platform::open_sheet_caption().empty()) return;
        ADD_FAILURE() << "the form is still open after OK";
        platform::inject_dialog_key(platform::vk_escape);
    });
    EXPECT_EQ(platform::DoModalPage(sheet_test_layout, page), platform::DialogResult::ok);
    EXPECT_FALSE(hidden_clickable) << "a hidden control takes no click";
    EXPECT_EQ(spun, "20") << "the spin button keeps its buddy within its range";
    EXPECT_EQ(page.number_at_ok, "19");
    EXPECT_FALSE(page.a_at_ok) << "radio buttons of one group exclude each other";
    EXPECT_TRUE(page.b_at_ok);
    EXPECT_TRUE(page.other_at_ok) << "another group is left alone";
    // One entry for the radio button, one for the typing and one for each spin click, even the one
    // stopped at 20. The refused click on 2 adds nothing, and the spin writing into field 3 is not
    // reported as typing there.
    EXPECT_EQ(page.commands, (std::vector<int>{6, 3, 4, 4})) << "the handler hears each user action once";
}

// A combo box with a typing field and a list box: items, choosing and typing, in memory and in
// the toolkit's form alike.
const platform::PageTemplate list_test_layout{"Lists",
                                              {
                                                  {10, PageControlKind::editable_combo, "Count", 0, 0},
                                                  {11, PageControlKind::list_box, "Files", 0, 1},
                                              }};

struct list_page final : platform::PageHandler {
    void OnInitDialog(platform::PageControls& controls) override {
        for (const char* item : {"8", "16", "32"}) controls.AddString(10, item, 0);
        controls.SetWindowText(10, "64");
        // Added out of alphabetical order, so a list that sorts without being asked would be
        // noticed. Each line carries the same data value, 7.
        for (const char* line : {"b.wav", "a.wav", "c.wav"}) controls.AddString(11, line, 7);
        // Selected by index after all lines are in; 1 is "a.wav" as long as the order is kept.
        controls.SetCurSel(11, 1);
    }
    void OnCommand(platform::PageControls&, int id) override { commands.push_back(id); }
    bool OnApply(platform::PageControls& controls) override {
        typed = controls.GetWindowText(10);
        combo_selection = controls.GetCurSel(10);
        // Emptied first, because a page can be applied more than once and the lines would
        // otherwise pile up.
        lines.clear();
        for (int i = 0; i < controls.GetCount(11); ++i) lines.push_back(controls.GetItemText(11, i));
        list_selection = controls.GetCurSel(11);
        data = controls.GetItemData(11, 2);
        return true;
    }
    std::vector<int> commands;
    std::string typed;
    // -2 is neither an index nor the -1 for no selection, so a value that was never read cannot
    // pass for a real answer.
    int combo_selection = -2;
    std::vector<std::string> lines;
    int list_selection = -2;
    intptr_t data = 0;
};

TEST_F(PropertySheetTest, ATypingComboAndAListBoxKeepTheirItemsTextAndSelection) {
    const std::vector<std::string> unsorted{"b.wav", "a.wav", "c.wav"};
    {
        list_page page;
        platform::MemoryPropertySheet sheet({{list_test_layout, &page}});
        platform::MemoryPageControls& controls = sheet.Page(0);
        EXPECT_EQ(controls.GetWindowText(10), "64") << "a text that is none of the items";
        controls.Choose(page, 10, 1);
        EXPECT_EQ(controls.GetWindowText(10), "16") << "choosing an item puts its text in the field";
        // The previous line selected "16". Typing a text that matches no item must drop that
        // selection, which OnApply then reads as -1.
        controls.Type(page, 10, "20");
        controls.Type(page, 11, "typed");
        ASSERT_TRUE(sheet.OK());
        EXPECT_EQ(page.typed, "20");
        EXPECT_EQ(page.combo_selection, -1) << "a typed text chooses no item";
        EXPECT_EQ(page.lines, unsorted) << "a list box takes no typing and keeps its order";
        EXPECT_EQ(page.list_selection, 1);
        EXPECT_EQ(page.data, 7);
        // One entry for the choice and one for the typing, both from the combo box; the attempt to
        // type into list 11 reports nothing.
        EXPECT_EQ(page.commands, (std::vector<int>{10, 10}));
    }
    {
        // A new page for the toolkit's form, so nothing recorded by the memory sheet can satisfy
        // the checks below.
        list_page page;
        platform::post_to_gui_thread([] {
            EXPECT_EQ(platform::open_sheet_text(10), "64");
            EXPECT_TRUE(platform::type_in_open_sheet(10, "20"));
            EXPECT_FALSE(platform::type_in_open_sheet(11, "typed"));
            platform::inject_dialog_key(platform::vk_return);
        });
        platform::post_to_gui_thread([] {
            if (platform::open_sheet_caption().empty()) return;
            ADD_FAILURE() << "the form is still open after OK";
            platform::inject_dialog_key(platform::vk_escape);
        });
        EXPECT_EQ(platform::DoModalPage(list_test_layout, page), platform::DialogResult::ok);
        EXPECT_EQ(page.typed, "20");
        EXPECT_EQ(page.combo_selection, -1);
        EXPECT_EQ(page.lines, unsorted);
        EXPECT_EQ(page.list_selection, 1);
        EXPECT_EQ(page.data, 7);
        EXPECT_EQ(page.commands, std::vector<int>{10}) << "the handler hears the typing once";
    }
}

// Works on a copy, so the shared layout keeps its empty topic for the tests that need a page
// without help.
platform::PageTemplate sheet_test_layout_with_help(std::string topic) {
    platform::PageTemplate layout = sheet_test_layout;
    layout.help_topic = std::move(topic);
    return layout;
}

class PropertySheetHelpTest : public GuiTest {
  protected:
    void SetUp() override { platform::set_user_services(&ui); }
    // The services are set through a plain pointer to a member of this fixture, so it has to be
    // taken back before the fixture is destroyed.
    void TearDown() override { platform::set_user_services(nullptr); }
    platform::RecordingUserServices ui;
};

TEST_F(PropertySheetHelpTest, TheMemorySheetsHelpFollowsThePageInFront) {
    counting_page a, b;
    const platform::PageTemplate with_help = sheet_test_layout_with_help("guide.htm#q2");
    // Opens on the page without a topic. The button exists because of the other page, but it is
    // disabled until that page comes to the front.
    platform::MemoryPropertySheet sheet({{with_help, &a}, {sheet_test_layout, &b}}, 1);
    EXPECT_TRUE(sheet.HasHelp()) << "one page naming a topic gives the sheet its Help button";
    EXPECT_FALSE(sheet.IsHelpEnabled());
    EXPECT_FALSE(sheet.Help()) << "a page without a topic opens nothing";
    EXPECT_TRUE(ui.help_pages.empty());
    sheet.ShowPage(0);
    EXPECT_TRUE(sheet.IsHelpEnabled());
    EXPECT_TRUE(sheet.Help());
    EXPECT_EQ(ui.help_pages, (std::vector<std::string>{"guide.htm#q2"}));
    EXPECT_EQ(a.applies + b.applies, 0) << "help applies nothing";

    platform::MemoryPropertySheet plain({{sheet_test_layout, &a}});
    EXPECT_FALSE(plain.HasHelp());
}

TEST_F(PropertySheetHelpTest, TheToolkitsHelpButtonOpensTheTopicOfThePageInFront) {
    const platform::PageTemplate with_help = sheet_test_layout_with_help("guide.htm#q2");
    // One case: which page is in front, whether the Help button takes a click there, and the
    // topics that should have been opened by it.
    struct row {
        const char* what;
        int first_page; // -1: the page alone as a form dialog
        bool clickable;
        std::vector<std::string> opened;
    };
    const row rows[] = {
        {"sheet, page with a topic in front", 0, true, {"guide.htm#q2"}},
        {"sheet, page without a topic in front", 1, false, {}},
        {"form dialog with a topic", -1, true, {"guide.htm#q2"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ui.help_pages.clear();
        counting_page a, b;
        // Starts as the opposite of the expected answer, so the row fails if the queued click
        // never happens.
        bool clicked = !r.clickable;
        std::string caption_after;
        platform::post_to_gui_thread([&] {
            clicked = platform::click_open_sheet_help();
            // Read between the click and the Escape, while the sheet should still be open; an
            // empty caption would mean that Help had closed it.
            caption_after = platform::open_sheet_caption();
            platform::inject_dialog_key(platform::vk_escape);
        });
        platform::post_to_gui_thread([] {
            if (platform::open_sheet_caption().empty()) return;
            ADD_FAILURE() << "the sheet is still open after Escape";
            platform::inject_dialog_key(platform::vk_escape);
        });
        // The negative first page selects the form dialog, which shows the page alone; the other
        // rows open a sheet in which page 0 has the topic and page 1 has none.
        const platform::DialogResult result =
            r.first_page < 0
                ? platform::DoModalPage(with_help, a)
                : platform::DoModalSheet("Sheet", {{with_help, &a}, {sheet_test_layout, &b}}, r.first_page);
        // Only Escape closes the sheet here, so the result must be cancel and not ok.
        EXPECT_EQ(result, platform::DialogResult::cancel);
        EXPECT_EQ(clicked, r.clickable);
        EXPECT_FALSE(caption_after.empty()) << "help leaves the sheet open";
        EXPECT_EQ(ui.help_pages, r.opened);
    }
    ui.help_pages.clear();
    counting_page plain;
    // Set to true so that only a click that was really tried and refused can make it false.
    bool clicked = true;
    platform::post_to_gui_thread([&] {
        clicked = platform::click_open_sheet_help();
        platform::inject_dialog_key(platform::vk_escape);
    });
    platform::DoModalPage(sheet_test_layout, plain);
    EXPECT_FALSE(clicked) << "a form without a topic has no Help button";
}

} // namespace
} // namespace kv::test

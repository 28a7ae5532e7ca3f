// The user services over the toolkit, driven like a person would: keys and typed text for the
// open message box, dialog or menu.

#include "platform/gui/desktop_services.h"

#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "platform/gui/menu.h"
#include "support/temp_dir.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

class DesktopServicesTest : public test::GuiTest {};

// The answer is arranged before the call because MessageBox does not return until a button is
// chosen. The posted function runs on the GUI thread once the box is open and handling events.
TEST_F(DesktopServicesTest, MessageBoxesAnswerWithTheButtonChosen) {
    struct Case {
        unsigned style, key;
        MessageBoxResult expected;
    };
    // Return takes the first button. Escape takes the declining one, or OK where that is the only
    // button.
    const Case cases[] = {
        {mb_ok | mb_icon_information, vk_return, MessageBoxResult::ok},
        {mb_ok, vk_escape, MessageBoxResult::ok},
        {mb_ok_cancel | mb_icon_warning, vk_return, MessageBoxResult::ok},
        {mb_ok_cancel, vk_escape, MessageBoxResult::cancel},
        {mb_yes_no | mb_icon_question, vk_return, MessageBoxResult::yes},
        {mb_yes_no, vk_escape, MessageBoxResult::no},
        {mb_yes_no_cancel | mb_icon_error, vk_escape, MessageBoxResult::cancel},
    };
    DesktopUserServices services;
    for (const Case& c : cases) {
        // Packs both inputs into one number: the last three digits are the key and the rest is the
        // style.
        SCOPED_TRACE(c.style * 1000 + c.key);
        // The key is captured by value, so the posted function does not refer to the loop
        // variable.
        post_to_gui_thread([key = c.key] { inject_dialog_key(key); });
        EXPECT_EQ(services.MessageBox("Save changes to the patch?", "", c.style), c.expected);
        // Handles events left over from this box, so that they cannot reach the next one.
        process_gui_events();
    }
}

TEST_F(DesktopServicesTest, FileDialogsReturnTheChosenPathOrNothing) {
    test::TempDir dir;
    dir.write("bass.kv1", "x");
    DesktopUserServices services;
    const std::string filter = "Documents (*.kv1)|*.kv1|All files|*|";

    post_to_gui_thread([] { inject_dialog_key(vk_return); });
    // Only bass.kv1 exists in the folder. A save dialog has to accept the proposed name of a file
    // that is not there yet.
    EXPECT_EQ(services.file_dialog({true, filter, dir / "lead.kv1"}), dir / "lead.kv1");
    process_gui_events();

    // Posted functions run in order, so the name is typed before Return accepts it.
    post_to_gui_thread([] { inject_dialog_text("bass.kv1"); });
    post_to_gui_thread([] { inject_dialog_key(vk_return); });
    // The trailing slash gives a starting folder without a file name, and the typed name is
    // resolved against that folder.
    EXPECT_EQ(services.file_dialog({false, filter, dir.path() + "/"}), dir / "bass.kv1");
    process_gui_events();

    post_to_gui_thread([] { inject_dialog_key(vk_escape); });
    // Escape wins over the proposed file: cancelling gives no path even though a default was
    // passed.
    EXPECT_EQ(services.file_dialog({false, filter, dir / "bass.kv1"}), std::nullopt);
    process_gui_events();

    dir.make_folder("skins");
    post_to_gui_thread([] { inject_dialog_key(vk_return); });
    const std::optional<std::string> folder = folder_dialog("Skins folder", dir / "skins");
    ASSERT_TRUE(folder.has_value());
    // Either the starting folder or its parent is accepted as the selected one. The paths are
    // compared by what they refer to, so a trailing slash or a symbolic link makes no difference.
    EXPECT_TRUE(std::filesystem::equivalent(*folder, dir / "skins") ||
                std::filesystem::equivalent(*folder, dir.path()));
    process_gui_events();
}

// Each pair of description and patterns becomes one entry, and entries are joined by ";;". A
// bracketed ending of the description gives way to the real pattern list: "Skins (*.kvm,*.png)"
// with "*.kvm;*.png" becomes "Skins (*.kvm *.png)". Brackets in the middle stay, a missing final
// bar is tolerated, and a description without patterns is dropped.
TEST(DialogFilterTest, PairsBecomeToolkitFilters) {
    const std::pair<const char*, const char*> cases[] = {
        {"Documents (*.kv1)|*.kv1|All Files (*.*)|*|", "Documents (*.kv1);;All Files (*)"},
        {"Skins (*.kvm,*.png)|*.kvm;*.png|", "Skins (*.kvm *.png)"},
        {"Odd (name) here|*.x|", "Odd (name) here (*.x)"},
        {"Sounds|*.wav;*.aif|", "Sounds (*.wav *.aif)"},
        {"Unterminated|*.mid", "Unterminated (*.mid)"},
        {"", ""},
        {"Description without patterns|", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dialog_filter(in), out) << in;
}

TEST_F(DesktopServicesTest, PopupMenusOfTheServicesReturnTheChosenId) {
    std::vector<PopupMenuItem> items(4);
    items[0] = {0, "Disabled", false, false, {}};
    // A non-zero id on the disabled item would show if it were chosen by mistake, since 0 already
    // means that nothing was chosen.
    items[0].id = 5;
    items[1] = {}; // separator
    items[2] = {7, "Mute", true, true, {}};
    items[3].text = "Insert";
    items[3].children = {{21, "Oscillator", false, true, {}}, {22, "Filter", false, true, {}}};
    DesktopUserServices services;
    // Disabled items and separators are passed over; a sub-menu opens on its first item.
    for (unsigned key : {vk_down, vk_down, vk_right, vk_down, vk_return})
        post_to_gui_thread([key] { inject_popup_menu_key(key); });
    EXPECT_EQ(services.popup_menu(items), 22);
    process_gui_events();
}

TEST_F(DesktopServicesTest, ClipboardKeepsText) {
    // The arrow lies outside ASCII and code page 1252, so the text only survives if the clipboard
    // carries it as Unicode.
    set_clipboard_text("Oscillator → Filter");
    EXPECT_EQ(clipboard_text(), "Oscillator → Filter");
}

TEST_F(DesktopServicesTest, FilesAndPagesOpenAsUrls) {
    std::vector<std::string> opened;
    // The recorder takes the place of the real opener, so no program is started. It refers to a
    // local list and must be removed before that list is gone.
    const DefaultProgramOpener previous = set_default_program_opener([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(open_with_default_program("/tmp/take 1.wav"));
    EXPECT_TRUE(open_with_default_program("https://example.org/help?page=1"));
    EXPECT_TRUE(open_with_default_program("docs/readme.htm"));
    // Restored before the fatal assertion below, which would otherwise leave the test with the
    // recorder still installed.
    set_default_program_opener(previous);
    ASSERT_EQ(opened.size(), 3u);
    // The space stays as it is and is not percent-encoded.
    EXPECT_EQ(opened[0], "file:///tmp/take 1.wav");
    EXPECT_EQ(opened[1], "https://example.org/help?page=1");
    // A path without a scheme is resolved against the current folder before it becomes a URL.
    EXPECT_EQ(opened[2], "file://" + std::filesystem::current_path().string() + "/docs/readme.htm");
}

TEST_F(DesktopServicesTest, HelpPagesShowInTheHelpWindow) {
    test::TempDir dir;
    dir.write("mdl_Oscillator.htm", "<html><body><h1>Oscillator</h1></body></html>");
    // The folder passed here is the one page names are looked up in.
    DesktopUserServices services(dir.path());
    EXPECT_EQ(shown_help_page(), "");
    services.show_help("mdl_Oscillator.htm");
    EXPECT_EQ(shown_help_page(), dir / "mdl_Oscillator.htm");
    // A place on the page after '#' is no part of the file's name.
    dir.write("guide.htm", "<html><body><h2 id=\"q2\">Sound</h2></body></html>");
    services.show_help("guide.htm#q2");
    EXPECT_EQ(shown_help_page(), dir / "guide.htm");
}

// A table squeezed into the window wraps its cells between words; no word is cut in two.
TEST_F(DesktopServicesTest, TheHelpWindowBreaksNoWord) {
    test::TempDir dir;
    std::string row;
    for (int i = 0; i < 14; ++i) row += "<td>Default value</td>";
    dir.write("wide.htm", "<html><body><table border=\"1\"><tr>" + row + "</tr></table></body></html>");
    DesktopUserServices services(dir.path());
    services.show_help("wide.htm");
    // Lets pending layout and paint events run before the lines are read back.
    process_gui_events();
    const std::vector<std::string> lines = shown_help_lines();
    // With no lines at all the loop below would pass without checking anything.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // Splitting at white space exposes a cut word: a fragment such as "Def" matches neither of
        // the two words used in the cells.
        std::istringstream words(line);
        for (std::string word; words >> word;)
            EXPECT_TRUE(word == "Default" || word == "value") << "a line reads \"" << line << "\"";
    }
}

} // namespace
} // namespace kv::platform

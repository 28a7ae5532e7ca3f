/*
 * Covers how message boxes are queued and how the other user-facing calls are routed to an
 * installed services object. While no services are installed, or a DeferMessageBoxes scope is
 * open, a message box is queued and its caller gets the default answer at once. Installing
 * services, or ending the outermost scope once they are installed, shows the queue in the order of
 * asking. File dialogs and popup menus are not queued: without services they answer as cancelled.
 * The installed pointer and the queue outlive a single test, so the fixture clears both around
 * each one.
 */
#include "platform/framework/user_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

// Every test starts and ends with nothing installed and nothing queued.
class UserServicesTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // Installing the sink makes it take whatever boxes a test left queued; removing it again
    // matters because it is a local object. ASSERT_EQ needs a function returning void, and a
    // failure leaves only this function.
    static void reset() {
        RecordingUserServices sink;
        set_user_services(&sink);
        set_user_services(nullptr);
        ASSERT_EQ(queued_message_box_count(), 0u);
    }

    static std::vector<std::string> texts(const RecordingUserServices& r) {
        std::vector<std::string> out;
        for (const auto& box : r.message_boxes) out.push_back(box.text);
        return out;
    }
};

// Every box gets a numbered text and caption, so a box that is lost, repeated or out of order
// shows up by its index.
TEST_F(UserServicesTest, QueuedBoxesAnswerTheDefaultAndShowInOrderWhenServicesArrive) {
    struct Case {
        unsigned style;
        MessageBoxResult answer;
    };
    const Case cases[] = {
        {mb_ok, MessageBoxResult::ok},
        {mb_ok_cancel | mb_icon_question, MessageBoxResult::cancel},
        {mb_yes_no | mb_icon_warning, MessageBoxResult::no},
        {mb_yes_no_cancel, MessageBoxResult::cancel},
        {0x2 | mb_icon_error, MessageBoxResult::ok}, // a button set without its own default
    };
    int n = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(MessageBox("box " + std::to_string(n), "caption " + std::to_string(n), c.style), c.answer);
        // The icon bits share the style value with the button set, so the default has to be chosen
        // with them masked out.
        EXPECT_EQ(default_answer(c.style), c.answer);
        ++n;
    }
    EXPECT_EQ(queued_message_box_count(), 5u);

    RecordingUserServices gui;
    gui.message_box_answers = {MessageBoxResult::yes}; // the user's answer to a queued box goes nowhere
    set_user_services(&gui);
    EXPECT_EQ(queued_message_box_count(), 0u);
    ASSERT_EQ(gui.message_boxes.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(gui.message_boxes[i].text, "box " + std::to_string(i));
        EXPECT_EQ(gui.message_boxes[i].caption, "caption " + std::to_string(i));
        EXPECT_EQ(gui.message_boxes[i].style, cases[i].style);
    }

    // Installed and not deferred: shown at once, with the user's answer.
    gui.message_box_answers = {MessageBoxResult::yes};
    // The default for this style is no, so a yes can only come from the installed services.
    EXPECT_EQ(MessageBox("Save?", "", mb_yes_no), MessageBoxResult::yes);
    EXPECT_EQ(gui.message_boxes.size(), 6u);
}

TEST_F(UserServicesTest, DeferScopeQueuesUntilTheOutermostScopeEnds) {
    RecordingUserServices gui;
    set_user_services(&gui);
    MessageBox("before");
    {
        // The scope must be a named object: a temporary would be destroyed at the end of the
        // statement and defer nothing.
        DeferMessageBoxes paint;
        gui.message_box_answers = {MessageBoxResult::yes};
        // A scripted yes is waiting, but the caller cannot wait for a deferred box and gets the
        // default no.
        EXPECT_EQ(MessageBox("first", "", mb_yes_no), MessageBoxResult::no);
        {
            DeferMessageBoxes layout;
            MessageBox("second");
        }
        // The inner scope has ended here and nothing was shown, so scopes nest and only the
        // outermost one releases the queue.
        EXPECT_EQ(texts(gui), std::vector<std::string>{"before"});
        MessageBox("third");
        EXPECT_EQ(queued_message_box_count(), 3u);
    }
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(texts(gui), (std::vector<std::string>{"before", "first", "second", "third"}));
}

// The end of a scope with no services installed has nowhere to show a box, so "one" has to stay
// queued ahead of "two".
TEST_F(UserServicesTest, DeferScopeEndingBeforeServicesKeepsTheQueue) {
    {
        DeferMessageBoxes startup;
        MessageBox("one");
    }
    MessageBox("two");
    EXPECT_EQ(queued_message_box_count(), 2u);

    RecordingUserServices gui;
    {
        DeferMessageBoxes startup;
        set_user_services(&gui); // installed inside a scope: still waits for its end
        EXPECT_TRUE(gui.message_boxes.empty());
    }
    EXPECT_EQ(texts(gui), (std::vector<std::string>{"one", "two"}));
}

// A box shown from the queue runs a modal loop; what happens inside it must neither overtake the
// boxes still queued nor open a second box on top through a nested pass.
class ModalServices : public RecordingUserServices {
  public:
    // Stands for whatever the application does while the first box is open. It must be set before
    // the object is installed, because installing shows the queue straight away.
    std::function<void()> inside_first;
    int depth = 0;
    int max_depth = 0;

    MessageBoxResult MessageBox(std::string_view text, std::string_view caption, unsigned style) override {
        // Counts the calls that are open at the same time. A box opened from inside another raises
        // the maximum to 2.
        max_depth = std::max(max_depth, ++depth);
        // The qualified call reaches the recording base class; an unqualified one would call this
        // override again without end.
        const auto answer = RecordingUserServices::MessageBox(text, caption, style);
        // The base has recorded the box by now, so a size of 1 means the first one. Without that
        // limit the box asked for by the action would run the action again when shown.
        if (message_boxes.size() == 1 && inside_first) inside_first();
        --depth;
        return answer;
    }
};

TEST_F(UserServicesTest, BoxesAskedForWhileTheQueueIsShownComeAfterIt) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"plain", [] { kv::platform::MessageBox("late"); }},
        {"painting",
         [] {
             // The scope ends while box A is still open, which would normally release the queue.
             // Here it must leave "late" to the pass already running.
             DeferMessageBoxes paint;
             kv::platform::MessageBox("late");
         }},
    };
    for (const auto& [name, action] : cases) {
        SCOPED_TRACE(name);
        // SetUp runs once per test and not once per case, so each case clears the queue itself.
        reset();
        MessageBox("A");
        MessageBox("B");
        ModalServices gui;
        gui.inside_first = action;
        set_user_services(&gui);
        EXPECT_EQ(texts(gui), (std::vector<std::string>{"A", "B", "late"}));
        EXPECT_EQ(gui.max_depth, 1);
        EXPECT_EQ(queued_message_box_count(), 0u);
        // The services object dies at the end of this iteration and has to be uninstalled first.
        set_user_services(nullptr);
    }
}

TEST_F(UserServicesTest, OtherCallsGoToTheInstalledServicesOrAnswerAsHeadless) {
    const FileDialogRequest request{true, "Documents (*.kv1)|*.kv1|", "patch.kv1"};
    const std::vector<PopupMenuItem> menu = {
        {34921, "Help...", false, true, {}},
        {0, "", false, true, {}},
        {0, "&Insert", false, true, {{35300, "Oscillator", true, true, {}}}}};

    EXPECT_EQ(file_dialog(request), std::nullopt);
    EXPECT_EQ(popup_menu(menu), 0);

    RecordingUserServices gui;
    gui.file_dialog_answers = {std::string("/tmp/a.kv1")};
    gui.popup_menu_answers = {35300};
    set_user_services(&gui);
    EXPECT_EQ(file_dialog(request), "/tmp/a.kv1");
    EXPECT_EQ(file_dialog(request), std::nullopt); // script used up: cancelled
    EXPECT_EQ(popup_menu(menu), 35300);
    // With the script used up the menu counts as dismissed, which is reported as id 0.
    EXPECT_EQ(popup_menu(menu), 0);
    show_help("mdl_Oscillator.htm");

    ASSERT_EQ(gui.file_dialogs.size(), 2u);
    EXPECT_TRUE(gui.file_dialogs[0].save);
    EXPECT_EQ(gui.file_dialogs[0].filter, request.filter);
    EXPECT_EQ(gui.file_dialogs[0].default_name, "patch.kv1");
    ASSERT_EQ(gui.popup_menus.size(), 2u);
    ASSERT_EQ(gui.popup_menus[0].size(), 3u);
    EXPECT_EQ(gui.popup_menus[0][2].children.at(0).id, 35300);
    EXPECT_EQ(gui.help_pages, std::vector<std::string>{"mdl_Oscillator.htm"});
}

// Registering an id again replaces its text, and an unknown id gives an empty string.
TEST_F(UserServicesTest, StringTableServesRegisteredTextsThroughAnyServices) {
    register_string(32806, "Can't load language extension.");
    register_string(57344, "old");
    register_string(57344, "Korvantis");
    EXPECT_EQ(load_string(32806), "Can't load language extension.");
    EXPECT_EQ(load_string(57344), "Korvantis");
    EXPECT_EQ(load_string(1), "");

    RecordingUserServices gui;
    set_user_services(&gui);
    EXPECT_EQ(load_string(57344), "Korvantis");
    // Only the lookup made after the installation is recorded; the three before it were answered
    // without these services.
    EXPECT_EQ(gui.string_lookups, std::vector<uint32_t>{57344});
}

// Works on the object directly and never installs it, so it needs no fixture.
TEST(HeadlessUserServices, WritesBoxesAndHelpToItsStreamAndAnswersTheDefault) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    HeadlessUserServices headless(out);
    EXPECT_EQ(headless.MessageBox("Overwrite?", "Save", mb_yes_no), MessageBoxResult::no);
    EXPECT_EQ(headless.MessageBox("Engine stopped", "", mb_ok), MessageBoxResult::ok);
    headless.show_help("index.htm");
    EXPECT_EQ(headless.file_dialog({}), std::nullopt);
    EXPECT_EQ(headless.popup_menu({{1, "x", false, true, {}}}), 0);

    // A stream opened for both writing and reading needs a repositioning call in between.
    // Rewinding also starts the reading at the first line.
    std::rewind(out);
    std::string written;
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) written.append(buffer, n);
    std::fclose(out);
    // The caption comes before the text, and an empty caption is replaced by a default one.
    EXPECT_EQ(written, "Save: Overwrite?\nKorvantis: Engine stopped\nHelp page: index.htm\n");
}

} // namespace
} // namespace kv::platform

// "Assign Controller", "Patch Copy", "File properties" and "Debug Options" driven with the
// controls in memory on a real document, and each reached once from its command in the window.

#include "engine/debug_values.h"
#include "engine/ug_event.h"
#include "model/base/variable.h"
#include "model/document/container.h"
#include "model/parameters/param_services.h"
#include "panels/multi_line.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/input.h"
#include "platform/gui/property_sheet.h"
#include "shell/commands.h"
#include "shell/document_dialogs.h"
#include "shell/preferences.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using ac = dlg_assign_controller;

// The tests work a dialog in two ways: directly, by passing in-memory controls to OnInitDialog and
// OnApply, or through its command, with callbacks queued beforehand that act on the open sheet.
// The direct way checks values in detail; the other checks that the command leads to the right
// dialog.
class DocumentDialogsTest : public ShellTest {
  protected:
    // Fails when a sheet is still open once the command has returned; closes it.
    static void expect_sheet_closed() {
        // Call this after queuing the callback that sends the closing key and before running the
        // command, so that it looks only once that key has been injected. An empty caption means
        // no sheet is open. Otherwise the Escape lets a sheet that ignored the first key close, so
        // the command can return and the failure is reported.
        platform::post_to_gui_thread([] {
            if (platform::open_sheet_caption().empty()) return;
            ADD_FAILURE() << "the dialog is still open";
            platform::inject_dialog_key(platform::vk_escape);
        });
    }
    // The programs (from 0) of the main container whose names say they were copied.
    std::vector<int> copied_programs(CContainer& main) {
        std::vector<int> copied;
        // Searching backwards from position 0 can match only at the very start, so a name with the
        // text further in does not count as a copy.
        for (int p = 0; p < 128; ++p)
            if (main.GetPatchName(p).rfind("(Copy", 0) == 0) copied.push_back(p);
        return copied;
    }
};

// A stored code holds the kind in its top byte (2 for CC, 3 for RPN, 4 for NRPN) and the number
// below it, so 0x0300002A is RPN 42. No controller is stored as -1. Each row opens the dialog on a
// code, optionally changes the kind and types a number, then applies and compares the new code.
TEST_F(DocumentDialogsTest, AssignControllerShowsTheKindAndNumberAndStoresTheMaskedCode) {
    // The spin range a kind offers.
    const auto range_of = [](int kind) {
        // The range belongs to the spin control only. Text typed into the number field can exceed
        // it, and is then masked on OK instead of being held to these limits.
        return kind == ac::IDC_CC ? std::make_pair(0, 127) : std::make_pair(0, 16383);
    };
    struct row {
        const char* name;
        int32_t stored;
        int opened;        // the kind checked at opening
        std::string shown; // the number at opening
        int click;         // another kind chosen; 0 none
        std::string after; // the number then
        const char* typed; // then typed; null none
        int32_t result;
    };
    // A CC number keeps its low 7 bits: 300 is 0x12C, which leaves 0x2C, or 44. NRPN keeps 16
    // bits, so 65537 (0x10001) becomes 1. The unknown kind 7 opens as CC with 0x1234 already
    // masked to 0x34, shown as 52, and applying it untouched rewrites the code with kind 2. In the
    // same way -2 turns into -1.
    const std::vector<row> rows = {
        {"RPN 42, then CC", 0x0300002A, ac::IDC_RPN, "42", ac::IDC_CC, "42", nullptr, 0x0200002A},
        {"none, then NRPN", -1, ac::IDC_NONE, "0", ac::IDC_NRPN, "0", nullptr, 0x04000000},
        {"CC 300 is masked", 0x02000005, ac::IDC_CC, "5", 0, "5", "300", 0x0200002C},
        {"NRPN masked to 16 bits", 0x04000001, ac::IDC_NRPN, "1", 0, "1", "65537", 0x04000001},
        {"an unknown kind is CC", 0x07001234, ac::IDC_CC, "52", 0, "52", nullptr, 0x02000034},
        {"learning opens as none", -2, ac::IDC_NONE, "0", 0, "0", nullptr, -1},
        {"CC, then none", 0x02000007, ac::IDC_CC, "7", ac::IDC_NONE, "0", nullptr, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        variable<int, MetaData_none> controller(r.stored);
        ac dialog(controller);
        platform::MemoryPageControls c(ac::Template());
        dialog.OnInitDialog(c);
        // Exactly one of the four buttons may be checked, so the loop also proves that the other
        // three are clear.
        for (const int id : {ac::IDC_CC, ac::IDC_RPN, ac::IDC_NRPN, ac::IDC_NONE})
            EXPECT_EQ(c.GetCheck(id), id == r.opened) << id;
        EXPECT_EQ(c.IsWindowVisible(ac::IDC_NUMBER), r.opened != ac::IDC_NONE);
        EXPECT_EQ(c.IsWindowVisible(ac::IDC_NUMBER_SPIN), r.opened != ac::IDC_NONE);
        EXPECT_EQ(c.GetWindowText(ac::IDC_NUMBER), r.shown);
        if (r.opened != ac::IDC_NONE) {
            EXPECT_EQ(c.GetRange(ac::IDC_NUMBER_SPIN), range_of(r.opened));
        }
        // Switching the kind must update the controls at once, before anything is applied: the
        // number and its range follow the new kind, and choosing none hides the field and resets
        // its text to 0.
        if (r.click != 0) {
            c.Click(dialog, r.click);
            EXPECT_EQ(c.IsWindowVisible(ac::IDC_NUMBER), r.click != ac::IDC_NONE);
            EXPECT_EQ(c.GetWindowText(ac::IDC_NUMBER), r.after);
            if (r.click != ac::IDC_NONE) {
                EXPECT_EQ(c.GetRange(ac::IDC_NUMBER_SPIN), range_of(r.click));
            }
        }
        if (r.typed != nullptr) c.Type(dialog, ac::IDC_NUMBER, r.typed);
        EXPECT_EQ(controller.get_value(), r.stored) << "nothing changes before OK";
        ASSERT_TRUE(dialog.OnApply(c));
        EXPECT_EQ(controller.get_value(), r.result);
    }
}

// Text that merely begins with digits is refused as a whole; 12 is not taken from it. The refusal
// shows one message, puts the focus back on the number and leaves the variable as it was.
TEST_F(DocumentDialogsTest, AssignControllerRefusesANumberThatIsNone) {
    variable<int, MetaData_none> controller(0x02000005);
    ac dialog(controller);
    platform::MemoryPageControls c(ac::Template());
    dialog.OnInitDialog(c);
    c.Type(dialog, ac::IDC_NUMBER, "12x");
    EXPECT_FALSE(dialog.OnApply(c));
    EXPECT_EQ(controller.get_value(), 0x02000005);
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(c.GetFocus(), ac::IDC_NUMBER);
}

// The fields count programs from 1 while the container counts from 0. First 3 and last 8 therefore
// mean programs 2 to 7, and leaving out the current one, 4, gives 2, 3, 5, 6 and 7. Reversed ends
// select the same range, and a range holding nothing but the current program succeeds without
// copying.
TEST_F(DocumentDialogsTest, PatchCopyCopiesTheRangeButNeverTheCurrentProgram) {
    struct row {
        const char* name;
        const char* first;
        const char* last;
        std::vector<int> copied;
    };
    // The current program is 4, shown as 5.
    std::vector<int> every_program_but_4;
    for (int p = 0; p < 128; ++p)
        if (p != 4) every_program_but_4.push_back(p);
    const std::vector<row> rows = {
        {"a range around the current program", "3", "8", {2, 3, 5, 6, 7}},
        {"the same range given backwards", "8", "3", {2, 3, 5, 6, 7}},
        {"only the current program", "5", "5", {}},
        {"starting at the current program", "5", "7", {5, 6}},
        {"ending at the current program", "2", "5", {1, 2, 3}},
        {"below it", "1", "2", {0, 1}},
        {"the whole bank", "1", "128", every_program_but_4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a fresh program, because copies made by one row would still carry their
        // names in the next and spoil its list.
        start();
        CContainer& main = *app->GetDocument()->GetMainContainer();
        main.SelectPatch(4);
        ASSERT_EQ(main.GetCurrentPatch(), 4);
        dlg_patch_mgr dialog(main);
        platform::MemoryPageControls c(dlg_patch_mgr::Template());
        dialog.OnInitDialog(c);
        // Both fields open on the program after the current one: current 4 gives 5 counted from 0,
        // shown as 6.
        EXPECT_EQ(c.GetWindowText(dlg_patch_mgr::IDC_FIRST), "6");
        EXPECT_EQ(c.GetWindowText(dlg_patch_mgr::IDC_LAST), "6");
        EXPECT_EQ(c.GetRange(dlg_patch_mgr::IDC_FIRST_SPIN), std::make_pair(1, 128));
        EXPECT_EQ(c.GetRange(dlg_patch_mgr::IDC_LAST_SPIN), std::make_pair(1, 128));
        c.Type(dialog, dlg_patch_mgr::IDC_FIRST, r.first);
        c.Type(dialog, dlg_patch_mgr::IDC_LAST, r.last);
        ASSERT_TRUE(dialog.OnApply(c));
        EXPECT_EQ(copied_programs(main), r.copied);
        app.reset();
    }
}

// Only the last field is spoiled, so the focus shows that the message concerns the field at fault.
// One document serves all rows, since a refused dialog must leave no copy behind for the next row
// to find.
TEST_F(DocumentDialogsTest, PatchCopyWithAFieldOutOfRangeCopiesNothingAndStaysOpen) {
    start();
    CContainer& main = *app->GetDocument()->GetMainContainer();
    for (const char* bad : {"0", "129", "", "seven"}) {
        SCOPED_TRACE(bad);
        // Without this, the count below would include the messages of earlier rows.
        ui.message_boxes.clear();
        dlg_patch_mgr dialog(main);
        platform::MemoryPageControls c(dlg_patch_mgr::Template());
        dialog.OnInitDialog(c);
        c.Type(dialog, dlg_patch_mgr::IDC_LAST, bad);
        EXPECT_FALSE(dialog.OnApply(c));
        EXPECT_EQ(ui.message_boxes.size(), 1u);
        EXPECT_EQ(c.GetFocus(), dlg_patch_mgr::IDC_LAST);
        EXPECT_TRUE(copied_programs(main).empty());
    }
}

// Auto play is stored on OK but does not count as a modification; a changed message does. The rows
// share one document, so the switch flipped by the second row is still flipped when the third
// opens its dialog.
TEST_F(DocumentDialogsTest, FilePropertiesMarksTheDocumentModifiedOnlyForANewMessage) {
    start();
    CKorvantisDocBase& document = *app->GetDocument();
    document.SetOpenMessage("Hello");
    // Clears the flag after the setup, so that whatever IsModified reports later comes from the
    // dialog.
    document.SetModifiedFlag(false);
    struct row {
        const char* name;
        const char* message; // null: left
        bool click_auto_play;
        bool modified;
    };
    for (const row& r : std::initializer_list<row>{{"nothing changed", nullptr, false, false},
                                                   {"only auto play", nullptr, true, false},
                                                   {"a new message", "Play me\nloud", false, true}}) {
        SCOPED_TRACE(r.name);
        const bool auto_play = document.GetAutoPlay();
        dlg_doc_prop dialog(document);
        platform::MemoryPageControls c(dlg_doc_prop::Template());
        dialog.OnInitDialog(c);
        EXPECT_EQ(c.GetWindowText(dlg_doc_prop::IDC_OPEN_MESSAGE), document.GetOpenMessage());
        EXPECT_EQ(c.GetCheck(dlg_doc_prop::IDC_AUTO_PLAY), auto_play);
        if (r.message != nullptr) c.Type(dialog, dlg_doc_prop::IDC_OPEN_MESSAGE, r.message);
        if (r.click_auto_play) c.Click(dialog, dlg_doc_prop::IDC_AUTO_PLAY);
        ASSERT_TRUE(dialog.OnApply(c));
        EXPECT_EQ(document.IsModified(), r.modified);
        // Comparing two bools with != flips the expected value only when the box was clicked: the
        // setting must be the opposite of what it was, or else unchanged.
        EXPECT_EQ(document.GetAutoPlay(), auto_play != r.click_auto_play);
        if (r.message != nullptr) {
            EXPECT_EQ(document.GetOpenMessage(), r.message);
        }
        document.SetModifiedFlag(false);
    }
}

// The first dialog changes the switches and the trace limits, the program's state is checked
// directly, and a second dialog then has to show what was stored.
TEST_F(DocumentDialogsTest, DebugOptionsLoadAndApplyTheSwitchesAndTheTraceWindow) {
    using d = dlg_debug_options;
    start();
    CKorvantisAppBase& host = *app;
    EXPECT_TRUE(host.GetOption(CKorvantisAppBase::OPT_OUTPUT_BLOCK_BOUNDARY_CHECK)) << "on at program start";
    d dialog(host);
    platform::MemoryPageControls c(d::Template());
    dialog.OnInitDialog(c);
    EXPECT_TRUE(c.GetCheck(d::IDC_BLOCK_BOUNDARY_CHECK));
    for (const int id : {d::IDC_DISABLE_VOICE_SUSPEND, d::IDC_TRACE_POLY_SETUP, d::IDC_RANDOMISE_BLOCK_SIZE,
                         d::IDC_EXCLUSIVE_MODE, d::IDC_VALUES_CHECK, d::IDC_TRACE_ONE_OFF})
        EXPECT_FALSE(c.GetCheck(id)) << id;
    EXPECT_EQ(c.GetWindowText(d::IDC_TRACE_FROM), "0");
    EXPECT_EQ(c.GetWindowText(d::IDC_TRACE_TO), "2147483647");

    // The block size box is left alone so that one option must stay off while its neighbours go
    // on. The boundary check began on, so its click turns it off.
    for (const int id : {d::IDC_DISABLE_VOICE_SUSPEND, d::IDC_TRACE_POLY_SETUP, d::IDC_BLOCK_BOUNDARY_CHECK,
                         d::IDC_EXCLUSIVE_MODE, d::IDC_VALUES_CHECK, d::IDC_TRACE_ONE_OFF})
        c.Click(dialog, id);
    c.Type(dialog, d::IDC_TRACE_FROM, "1000");
    c.Type(dialog, d::IDC_TRACE_TO, "2000");
    ASSERT_TRUE(dialog.OnApply(c));
    EXPECT_TRUE(host.GetDebugValues().disable_voice_suspend.load());
    EXPECT_TRUE(host.GetOption(CKorvantisAppBase::OPT_TRACE_POLY_SETUP));
    EXPECT_FALSE(host.GetOption(CKorvantisAppBase::OPT_RANDOMISE_BLOCK_SIZE));
    EXPECT_FALSE(host.GetOption(CKorvantisAppBase::OPT_OUTPUT_BLOCK_BOUNDARY_CHECK));
    EXPECT_TRUE(host.GetOption(CKorvantisAppBase::OPT_DIRECTSOUND_EXCLUSIVE));
    EXPECT_TRUE(host.GetOption(CKorvantisAppBase::OPT_OUTPUT_VALUES_CHECK));
    // The window holds both ends, and only watched modules are in it.
    struct probe {
        int32_t flags;
        int64_t time;
        bool in;
    };
    // With limits 1000 and 2000, times 1000 and 2000 are inside while 999 and 2001 are outside.
    // Time 1500 fails for lack of UGF_WATCH, and extra flags beside it do no harm.
    for (const probe& p : std::initializer_list<probe>{{UGF_WATCH, 999, false},
                                                       {UGF_WATCH, 1000, true},
                                                       {UGF_WATCH | UGF_OPEN, 2000, true},
                                                       {UGF_WATCH, 2001, false},
                                                       {UGF_OPEN, 1500, false}})
        EXPECT_EQ(host.GetDebugValues().in_trace_window(p.flags, p.time), p.in)
            << p.flags << " at " << p.time;

    // New controls hold nothing from the first dialog, so the values seen here can come only from
    // the program.
    d again(host);
    platform::MemoryPageControls c2(d::Template());
    again.OnInitDialog(c2);
    EXPECT_TRUE(c2.GetCheck(d::IDC_DISABLE_VOICE_SUSPEND));
    EXPECT_FALSE(c2.GetCheck(d::IDC_TRACE_ONE_OFF)) << "the three trace boxes always open unchecked";
    EXPECT_EQ(c2.GetWindowText(d::IDC_TRACE_FROM), "1000");
}

// A valid click is paired with a bad time on purpose. The switch must stay off, which means that
// the times have to be checked before any setting is written.
TEST_F(DocumentDialogsTest, DebugOptionsRefuseATraceTimeThatIsNoNumberAndChangeNothing) {
    using d = dlg_debug_options;
    start();
    d dialog(*app);
    platform::MemoryPageControls c(d::Template());
    dialog.OnInitDialog(c);
    c.Click(dialog, d::IDC_DISABLE_VOICE_SUSPEND);
    c.Type(dialog, d::IDC_TRACE_TO, "soon");
    EXPECT_FALSE(dialog.OnApply(c));
    EXPECT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_FALSE(app->GetDebugValues().disable_voice_suspend.load());
    EXPECT_EQ(app->GetDebugValues().trace_end.load(), std::numeric_limits<int32_t>::max());
}

TEST_F(DocumentDialogsTest, TheCommandsOpenTheirDialogs) {
    start();
    struct row {
        int command;
        const char* caption;
    };
    for (const row& r : std::initializer_list<row>{{ID_PREFERENCES, "Preferences"},
                                                   {ID_FILE_PROPERTIES, "File properties"},
                                                   {ID_DEBUG_OPTIONS, "Debug Options"}}) {
        SCOPED_TRACE(r.caption);
        ASSERT_TRUE(app->IsCommandEnabled(r.command));
        std::string caption;
        // The callback is queued before the command because the sheet is open only while the
        // command runs. It writes to the local caption by reference, so the queue is emptied by
        // process_gui_events before that string goes out of scope.
        platform::post_to_gui_thread([&caption] {
            caption = platform::open_sheet_caption();
            platform::inject_dialog_key(platform::vk_escape);
        });
        expect_sheet_closed();
        app->OnCommand(r.command);
        platform::process_gui_events();
        EXPECT_EQ(caption, r.caption);
    }
    EXPECT_FALSE(app->GetDocument()->IsModified()) << "cancelled dialogs change nothing";
}

// Return accepts each dialog exactly as it opened, so this also pins the opening values. With
// program 0 current, both Patch Copy fields stand for program 1, and that is the only copy
// expected.
TEST_F(DocumentDialogsTest, PatchCopyAndAssignControllerAreReachedFromTheDocument) {
    start();
    CContainer& main = *app->GetDocument()->GetMainContainer();
    std::string caption;
    platform::post_to_gui_thread([&caption] {
        caption = platform::open_sheet_caption();
        platform::inject_dialog_key(platform::vk_return);
    });
    expect_sheet_closed();
    main.OnMenuCommand(VIEW_STRUCTURE, ID_PATCH_COPY);
    platform::process_gui_events();
    EXPECT_EQ(caption, "Patch Copy");
    EXPECT_EQ(copied_programs(main), std::vector<int>{1}) << "OK copies to the program after the current one";

    ParamAppServices* services = get_param_app_services();
    ASSERT_NE(services, nullptr);
    // Kind 3 with number 0x10 is RPN 16, which needs no masking, so the code must come back bit
    // for bit.
    variable<int, MetaData_none> controller(0x03000010);
    caption.clear();
    platform::post_to_gui_thread([&caption] {
        caption = platform::open_sheet_caption();
        platform::inject_dialog_key(platform::vk_return);
    });
    expect_sheet_closed();
    services->assign_controller(nullptr, controller);
    platform::process_gui_events();
    EXPECT_EQ(caption, "Assign Controller");
    EXPECT_EQ(controller.get_value(), 0x03000010) << "OK on the dialog as opened keeps the code";
}

TEST_F(DocumentDialogsTest, TheProgramsPagesWriteTheProgramsSettings) {
    start();
    // Stored before the pages are built, so the later comparison is made against a known folder
    // and not an absent entry.
    platform::WriteProfileString(platform::profile_section, "VstPath", "/nowhere/plugins/");
    const std::string vst_before = setting("VstPath");
    const std::unique_ptr<preferences_host> host = make_app_preferences_host(*app);
    dlg_file_paths paths(*host);
    dlg_global_settings general(*host);
    // The sheet is given pointers to the two pages, and both pages refer to the host, so they are
    // declared in this order to outlive what uses them.
    platform::MemoryPropertySheet sheet(
        {{dlg_file_paths::Template(), &paths}, {dlg_global_settings::Template(), &general}});
    sheet.ShowPage(1);
    platform::MemoryPageControls& g = sheet.Page(1);
    ASSERT_TRUE(g.GetCheck(dlg_global_settings::IDC_LOAD_LAST));
    g.Click(general, dlg_global_settings::IDC_LOAD_LAST);
    ASSERT_TRUE(high_quality_graphics()) << "on by default";
    ASSERT_TRUE(sheet.Apply());
    EXPECT_EQ(setting("LoadLastFile"), "0");
    EXPECT_EQ(app->GetLoadLastFile(), 0);
    EXPECT_EQ(setting("HiQualityGraphics"), "(unset)") << "high quality was not changed";
    EXPECT_EQ(setting("VstPath"), vst_before) << "an unchanged folder is not written";
    EXPECT_EQ(setting("MidiPath"), host->GetFolderForKind("mid"));

    // The same sheet is applied a second time, now with the graphics box changed. The entry that
    // the first Apply left unset must be written, and the running program must follow it.
    g.Click(general, dlg_global_settings::IDC_HIGH_QUALITY);
    ASSERT_TRUE(sheet.Apply());
    EXPECT_EQ(setting("HiQualityGraphics"), "0");
    EXPECT_FALSE(high_quality_graphics());
    // The second Apply switched this program-wide value off; it is put back to its default so that
    // later tests in the process do not inherit the change.
    program_services().high_quality_graphics = true;
}

} // namespace
} // namespace kv::test

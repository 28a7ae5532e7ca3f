// The "Connect" and "Select" dialogs: what they list and what OK does, driven through the
// controls in memory; then once each in the window, reached from the commands that open them.

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"
#include "platform/framework/file.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/dialog.h"
#include "platform/gui/input.h"
#include "shell/commands.h"
#include "shell/editing_dialogs.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::test {
namespace {

// One row of a test module's plugs: the usual table entry with the hint beside it. The engine
// below copies both into the plug list, and the Connect tests read the hint back from the dialog's
// hint texts.
struct hinted_plug {
    plug_table_entry plug;
    const char* hint;
};

// A source of each kind, with a property-only plug that never takes a wire.
constexpr hinted_plug connect_source_plugs[] = {
    {{"Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0}, "The sound it makes"},
    {{"Level In", DR_IN, DT_FSAMPLE, "", "", 0}, "How loud"},
    {{"Gain", DR_PARAMETER, DT_FSAMPLE, "1", "", 0}, "Fixed gain"},
    {{"Value Out", DR_OUT, DT_FLOAT, "0", "", 0}, ""},
    {{"Value In", DR_IN, DT_FLOAT, "0", "", 0}, ""},
};
// "Audio In 2" stands before "Audio In" here, so a list that came back in table order would fail
// the sorted lists the tests expect. "Width" is a parameter and "Name" takes text, which no source
// plug gives, so neither is ever offered.
constexpr hinted_plug connect_target_plugs[] = {
    {{"Audio In 2", DR_IN, DT_FSAMPLE, "", "", 0}, "Second input"},
    {{"Audio In", DR_IN, DT_FSAMPLE, "", "", 0}, "First input"},
    {{"Width", DR_PARAMETER, DT_FSAMPLE, "1", "", 0}, ""},
    {{"Audio Out", DR_OUT, DT_FSAMPLE, "", "", 0}, "Comes out"},
    {{"Value In", DR_IN, DT_FLOAT, "0", "", 0}, ""},
    {{"Name", DR_IN, DT_TEXT, "", "", 0}, ""},
};

// The table is a template argument, not a member, so each table gives a class and a maker function
// of its own without any state to pass in. This needs tables with static storage, as the constexpr
// arrays above have.
template <const auto& Table>
class hinted_engine : public engine_module {
  public:
    void list_plugs(InterfaceObjectArray& plugs) override {
        for (const hinted_plug& p : Table)
            plugs.emplace_back(nullptr, p.plug.name, p.plug.direction, p.plug.datatype, p.plug.default_text,
                               p.plug.metadata, p.plug.flags, p.hint, nullptr);
    }
};

// A plain function with no arguments, one for each table, whose address the module's catalogue
// entry can hold.
template <const auto& Table>
std::unique_ptr<engine_module> make_hinted_engine() {
    return std::make_unique<hinted_engine<Table>>();
}

template <const auto& Table>
void register_hinted(const std::string& id) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    // The catalogue is one object for the whole program run, while each test builds its patch
    // afresh; a type registered by an earlier test is kept. Only the id is compared, so a second
    // table under the same id would be ignored.
    if (catalogue.FindModule(id) != nullptr) return;
    catalogue.RegisterModule(std::make_unique<Module_Info>(
        id, "Test", 0, 0, nullptr, &make_hinted_engine<Table>, MI_STRUCTURE_VIEW, "", -1));
}

class EditingDialogsTest : public ShellTest {
  protected:
    // Main holds two sources and a target, and one wire between them.
    void BuildPatch() {
        // Both types have to be in the catalogue before Add asks for them by id.
        register_hinted<connect_source_plugs>("K Source");
        register_hinted<connect_target_plugs>("K Target");
        // The structure view's plug labels take their font from the default skin; without one
        // installed each view would warn of it.
        dir.write("home/skins/default/global.txt", "");
        test_app& a = start();
        document = a.GetDocument();
        main = document->GetMainContainer();
        source = Add("K Source", "Source A", 10);
        Add("K Source", "Source B", 100);
        target = Add("K Target", "Target", 200);
        // This wire is the fourth child of main, the "Line" in the Select list. It also occupies
        // the target's only float input, which the refused wire in the Connect test depends on.
        ASSERT_NE(source->FindPlug("Value Out")->Connect(target->FindPlug("Value In")), nullptr);
        // Tests start with nothing selected, whatever inserting the modules left selected.
        main->SelectAllExcept(false, nullptr);
        undo = dynamic_cast<CommandMgr*>(document->GetUndoHistory());
        ASSERT_NE(undo, nullptr);
        // Comes last, so that the steps made while building are dropped: from here CanUndo tells
        // only of what the test itself did.
        undo->Clear();
    }
    // The title is what the dialogs list and what tells the two "K Source" modules apart, so tests
    // find modules by it and not by type.
    CUG* Add(const std::string& type, const std::string& title, int x) {
        CUG* module = main->InsertModule(VIEW_STRUCTURE, type, x, 10);
        EXPECT_NE(module, nullptr) << type;
        module->SetTitle(title);
        return module;
    }
    // The index of the item with that text; -1 when none has it.
    static int index_of(platform::MemoryDialogControls& c, int id, const std::string& text) {
        const std::vector<std::string> items = c.Items(id);
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == text) return static_cast<int>(i);
        return -1;
    }
    // Picks an item by its text. Choose is given the handler as well, so the dialog reacts as to a
    // user's pick: hints and the list of target plugs are filled without a further call. A missing
    // text fails the test and leaves the choice as it was.
    static void choose(platform::MemoryDialogControls& c, platform::DialogHandler& h, int id,
                       const std::string& text) {
        const int index = index_of(c, id, text);
        ASSERT_GE(index, 0) << text;
        c.Choose(h, id, index);
    }
    // Titles come in the order of the container's children, not sorted as in the dialog's list. A
    // wire is given as "Line" whatever its title, to match what the Select dialog shows for it.
    std::vector<std::string> selected_titles() {
        std::vector<std::string> out;
        for (CDocOb* child : main->GetChildren())
            if (child->IsSelected())
                out.push_back(dynamic_cast<CLine2*>(child) != nullptr ? "Line" : child->GetTitle());
        return out;
    }
    // Posted after a script: a dialog still open by then failed to close.
    static void fail_if_still_open() {
        // Must be called after the script is posted and before the command that opens the dialog,
        // so that it runs behind the script. The escape key closes a dialog left open; otherwise
        // the command would not return and the test would hang instead of failing.
        platform::post_to_gui_thread([] {
            if (platform::open_dialog_caption().empty()) return;
            ADD_FAILURE() << "the dialog is still open after OK";
            platform::inject_dialog_key(platform::vk_escape);
        });
    }

    CKorvantisDocBase* document = nullptr;
    // Undo and redo put a restored container in the place of this one, so after either it has to
    // be fetched from the document again, and the module pointers below no longer belong to the
    // patch.
    CContainer* main = nullptr;
    CUG* source = nullptr;
    CUG* target = nullptr;
    CommandMgr* undo = nullptr;
};

// The rows show the rule for the right-hand list: opposite direction, same data type, no
// parameters. "Value In" finds nothing in the target, which has no float output, and a module may
// be offered its own plugs. A plug already wired is still listed: the target's "Value In" is
// taken, yet "Value Out" gets it.
TEST_F(EditingDialogsTest, ConnectOffersOnlyPlugsThatCouldTakeTheWire) {
    BuildPatch();
    const struct {
        const char* from;
        const char* to_module;
        std::vector<std::string> to_plugs;
    } rows[] = {
        {"Signal Out", "Target", {"Audio In", "Audio In 2"}},
        {"Level In", "Target", {"Audio Out"}},
        {"Value Out", "Target", {"Value In"}},
        {"Value In", "Target", {}},
        {"Signal Out", "Source A", {"Level In"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.from) + " to " + row.to_module);
        // A new dialog and new controls for each row, so that no choice of the row before counts
        // towards the check that one choice alone lists nothing.
        dlg_connect_ug dialog(*source);
        platform::MemoryDialogControls c(dlg_connect_ug::Template());
        dialog.OnInitDialog(c);
        // Four of the source's five plugs, sorted: "Gain" is a parameter and is left out on this
        // side too.
        EXPECT_EQ(c.Items(dlg_connect_ug::IDC_FROM_PLUG),
                  (std::vector<std::string>{"Level In", "Signal Out", "Value In", "Value Out"}));
        // The source module is in the list itself, the wire is not.
        EXPECT_EQ(c.Items(dlg_connect_ug::IDC_TO_MODULE),
                  (std::vector<std::string>{"Source A", "Source B", "Target"}));
        // Either choice alone lists nothing yet.
        choose(c, dialog, dlg_connect_ug::IDC_TO_MODULE, row.to_module);
        EXPECT_TRUE(c.Items(dlg_connect_ug::IDC_TO_PLUG).empty());
        choose(c, dialog, dlg_connect_ug::IDC_FROM_PLUG, row.from);
        EXPECT_EQ(c.Items(dlg_connect_ug::IDC_TO_PLUG), row.to_plugs);
    }
}

TEST_F(EditingDialogsTest, ConnectShowsHintsAndOkMakesTheOneWire) {
    BuildPatch();
    dlg_connect_ug dialog(*source);
    platform::MemoryDialogControls c(dlg_connect_ug::Template());
    dialog.OnInitDialog(c);
    EXPECT_EQ(c.GetWindowText(dlg_connect_ug::IDC_FROM_HINT), "");
    choose(c, dialog, dlg_connect_ug::IDC_FROM_PLUG, "Signal Out");
    EXPECT_EQ(c.GetWindowText(dlg_connect_ug::IDC_FROM_HINT), "The sound it makes");
    choose(c, dialog, dlg_connect_ug::IDC_TO_MODULE, "Target");
    choose(c, dialog, dlg_connect_ug::IDC_TO_PLUG, "Audio In 2");
    EXPECT_EQ(c.GetWindowText(dlg_connect_ug::IDC_TO_HINT), "Second input");
    // Listing the plugs again leaves the right hint as it was and no to-plug chosen, so OK now
    // makes nothing.
    choose(c, dialog, dlg_connect_ug::IDC_TO_MODULE, "Target");
    EXPECT_EQ(c.GetWindowText(dlg_connect_ug::IDC_TO_HINT), "Second input");
    EXPECT_EQ(c.GetCurSel(dlg_connect_ug::IDC_TO_PLUG), -1);
    // OnOK returns true, which lets the dialog close, even when there was nothing to connect.
    EXPECT_TRUE(dialog.OnOK(c));
    EXPECT_EQ(source->FindPlug("Signal Out")->GetWireCount(), 0u);

    // Only the target plug has to be chosen again; "Signal Out" and "Target" still stand in the
    // controls from before.
    choose(c, dialog, dlg_connect_ug::IDC_TO_PLUG, "Audio In 2");
    EXPECT_TRUE(dialog.OnOK(c));
    ASSERT_EQ(source->FindPlug("Signal Out")->GetWireCount(), 1u);
    EXPECT_TRUE(source->FindPlug("Signal Out")->IsConnectedTo(target->FindPlug("Audio In 2")));

    // A wire the rules refuse is reported by them; the dialog still closes.
    dlg_connect_ug again(*source);
    platform::MemoryDialogControls d(dlg_connect_ug::Template());
    again.OnInitDialog(d);
    choose(d, again, dlg_connect_ug::IDC_FROM_PLUG, "Value Out");
    choose(d, again, dlg_connect_ug::IDC_TO_MODULE, "Target"); // its "Value In" is taken
    choose(d, again, dlg_connect_ug::IDC_TO_PLUG, "Value In");
    // Both counts are taken just before OK, so that the checks below see only what this OK did. A
    // wire is a child of the container, so an unchanged child count means none was made.
    const size_t boxes = ui.message_boxes.size();
    const size_t children = main->GetChildCount();
    EXPECT_TRUE(again.OnOK(d));
    EXPECT_EQ(main->GetChildCount(), children);
    EXPECT_EQ(ui.message_boxes.size(), boxes + 1);
}

TEST_F(EditingDialogsTest, SelectListsWiresAsLineAndChoosesOneChildAlone) {
    BuildPatch();
    // With false as the second argument, selecting the source leaves the target selected, so two
    // modules are selected when the dialog opens.
    target->SetSelected(true, false);
    source->SetSelected(true, false);
    dlg_select_module dialog(*main);
    platform::MemoryDialogControls c(dlg_select_module::Template());
    dialog.OnInitDialog(c);
    EXPECT_EQ(c.Items(dlg_select_module::IDC_CHILDREN),
              (std::vector<std::string>{"Line", "Source A", "Source B", "Target"}));
    // Without a choice OK changes nothing.
    EXPECT_TRUE(dialog.OnOK(c));
    EXPECT_EQ(selected_titles(), (std::vector<std::string>{"Target", "Source A"}));
    choose(c, dialog, dlg_select_module::IDC_CHILDREN, "Line");
    EXPECT_TRUE(dialog.OnOK(c));
    // The choice replaces the selection: both modules selected before are now deselected.
    EXPECT_EQ(selected_titles(), std::vector<std::string>{"Line"});
}

TEST_F(EditingDialogsTest, TheSelectCommandOpensTheDialogOnTheShownContainer) {
    BuildPatch();
    ASSERT_TRUE(app->IsCommandEnabled(ID_EDIT_SELECT));
    std::string caption;
    std::vector<std::string> listed;
    // Posted before the command because OnCommand returns only once the dialog is closed; the
    // script runs while the dialog waits for input.
    platform::post_to_gui_thread([&] {
        caption = platform::open_dialog_caption();
        listed = platform::open_dialog_items(dlg_select_module::IDC_CHILDREN);
        // Index 2 of the sorted list "Line", "Source A", "Source B", "Target" is "Source B".
        EXPECT_TRUE(platform::choose_in_open_dialog(dlg_select_module::IDC_CHILDREN, 2));
        platform::inject_dialog_key(platform::vk_return);
    });
    fail_if_still_open();
    app->OnCommand(ID_EDIT_SELECT);
    // Runs the still-open check here if the dialog closed before its turn came, so that it does
    // not stay queued beyond this test.
    platform::process_gui_events();
    EXPECT_EQ(caption, "Select");
    EXPECT_EQ(listed, (std::vector<std::string>{"Line", "Source A", "Source B", "Target"}));
    EXPECT_EQ(selected_titles(), std::vector<std::string>{"Source B"});
    // Changing the selection is not an edit and makes no undo step.
    EXPECT_FALSE(undo->CanUndo());
}

TEST_F(EditingDialogsTest, TheModulesConnectCommandOpensTheDialogAndOkWires) {
    BuildPatch();
    std::string caption;
    std::vector<std::string> to_plugs;
    std::string hint;
    platform::post_to_gui_thread([&] {
        caption = platform::open_dialog_caption();
        // Sorted: "Level In", "Signal Out", ...; then "Source A", "Source B", "Target".
        EXPECT_TRUE(platform::choose_in_open_dialog(dlg_connect_ug::IDC_FROM_PLUG, 1));
        hint = platform::open_dialog_text(dlg_connect_ug::IDC_FROM_HINT);
        EXPECT_TRUE(platform::choose_in_open_dialog(dlg_connect_ug::IDC_TO_MODULE, 2));
        // Read only after both choices above, as the list is empty until a plug and a module are
        // chosen.
        to_plugs = platform::open_dialog_items(dlg_connect_ug::IDC_TO_PLUG);
        EXPECT_TRUE(platform::choose_in_open_dialog(dlg_connect_ug::IDC_TO_PLUG, 0));
        platform::inject_dialog_key(platform::vk_return);
    });
    fail_if_still_open();
    // The command goes to the source module itself, which makes it the side the wire starts from.
    source->OnMenuCommand(VIEW_STRUCTURE, ID_UG_CONNECT);
    platform::process_gui_events();
    EXPECT_EQ(caption, "Connect");
    EXPECT_EQ(hint, "The sound it makes");
    EXPECT_EQ(to_plugs, (std::vector<std::string>{"Audio In", "Audio In 2"}));
    EXPECT_TRUE(source->FindPlug("Signal Out")->IsConnectedTo(target->FindPlug("Audio In")));
}

// The Edit menu's commands reach the shown container through the undo manager, each named as the
// step it makes; while the container is locked the editing ones are off.
TEST_F(EditingDialogsTest, EditMenuCommandsAreUndoStepsNamedByTheirDescriptions) {
    BuildPatch();
    // The rows run on one patch and build on each other: copy fills the clipboard that paste then
    // reads. "Undo " with nothing after it means that copy made no step.
    const struct {
        int command;
        const char* select; // the module selected first; "" for none
        const char* undo_text;
    } rows[] = {
        {ID_EDIT_COPY, "Source B", "Undo "},
        {ID_EDIT_PASTE, "", "Undo Paste"},
        {ID_CUT_KEY, "Source B", "Undo Cut"},
        {ID_CONTAINERISE, "Target", "Undo Containerise Selection"},
        {ID_DELETE_KEY, "Source A", "Undo Delete"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        main->SelectAllExcept(false, nullptr);
        for (CDocOb* child : main->GetChildren())
            if (child->GetTitle() == row.select) child->SetSelected(true, false);
        ASSERT_TRUE(app->IsCommandEnabled(row.command));
        app->OnCommand(row.command);
        EXPECT_EQ(undo->GetUndoText(), row.undo_text);
    }
    EXPECT_TRUE(ui.message_boxes.empty());
    // Four steps back: the patch as it was built.
    for (int i = 0; i < 4; ++i) app->OnCommand(ID_EDIT_UNDO);
    // Five commands but four steps, since copy makes none, so four undos empty the history.
    EXPECT_FALSE(undo->CanUndo());
    main = document->GetMainContainer(); // each undo put a restored one in its place
    // The three modules and the wire between two of them.
    EXPECT_EQ(main->GetChildCount(), 4u);

    main->ToggleLocked();
    for (int id :
         {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_EDIT_DELETE, ID_CONTAINERISE, ID_EDIT_SELECT_ALL})
        EXPECT_FALSE(app->IsCommandEnabled(id)) << id;
    // Select stays on while locked, as it only changes what is selected.
    EXPECT_TRUE(app->IsCommandEnabled(ID_EDIT_SELECT));
}

// Every edit comes back whole: undo gives the patch's bytes as they were before it, redo those
// after it, and a second round gives the same again.
TEST_F(EditingDialogsTest, UndoAndRedoOfEachEditGiveBackTheExactBytes) {
    BuildPatch();
    // Writes the whole document into memory and returns the bytes, so two states can be compared
    // without listing what an edit may touch.
    const auto snapshot = [&] {
        platform::MemFile file;
        document->WriteSnapshot(file);
        return file.bytes();
    };
    const auto select_only = [&](const std::string& title) {
        main = document->GetMainContainer(); // an undo or redo put a restored one in its place
        main->SelectAllExcept(false, nullptr);
        for (CDocOb* child : main->GetChildren())
            if (child->GetTitle() == title) child->SetSelected(true, false);
    };
    const struct {
        int command;
        const char* select; // the module selected first; "" for none
    } rows[] = {
        {ID_EDIT_PASTE, ""}, // the clipboard holds "Source B" (copied below)
        {ID_CUT_KEY, "Source A"},
        {ID_CONTAINERISE, "Target"},
        {ID_DELETE_KEY, "Source B"},
    };
    select_only("Source B");
    // Done before the first row, which pastes what is copied here.
    app->OnCommand(ID_EDIT_COPY);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        // Selecting comes before the first snapshot, so that the command is all that lies between
        // the two.
        select_only(row.select);
        const std::vector<uint8_t> before = snapshot();
        app->OnCommand(row.command);
        const std::vector<uint8_t> after = snapshot();
        // Without this, a command that did nothing would pass the rounds below, with undo and redo
        // both comparing equal.
        ASSERT_NE(after, before) << "the edit changed nothing";
        // A round ends with redo, so the next row edits the patch with this edit still in it.
        for (int round = 0; round < 2; ++round) {
            app->OnCommand(ID_EDIT_UNDO);
            EXPECT_TRUE(snapshot() == before) << "undo, round " << round;
            app->OnCommand(ID_EDIT_REDO);
            EXPECT_TRUE(snapshot() == after) << "redo, round " << round;
        }
    }
    EXPECT_TRUE(ui.message_boxes.empty());
}

TEST_F(EditingDialogsTest, AClipboardThatCannotBeReadIsReportedAndPastesNothing) {
    BuildPatch();
    platform::MemFile& clipboard = program_clipboard();
    // Moves to the start, so that the junk replaces what stands first in the clipboard and is not
    // added behind it.
    clipboard.Seek(0, platform::File::SeekFrom::begin);
    const std::vector<uint8_t> junk(64, 0xEE);
    clipboard.Write(junk.data(), junk.size());
    const size_t children = main->GetChildCount();
    app->OnCommand(ID_EDIT_PASTE);
    EXPECT_EQ(main->GetChildCount(), children);
    // A failed paste leaves no step behind, so the user has no empty undo.
    EXPECT_FALSE(undo->CanUndo());
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    // rfind from position 0 can match only at the very start, so this tests the beginning of the
    // message and leaves the reason after it open.
    EXPECT_EQ(ui.message_boxes[0].text.rfind("Paste failed: ", 0), 0u) << ui.message_boxes[0].text;
}

} // namespace
} // namespace kv::test

// The "Add Plug" dialog of a "Control Plugs" module: the choices it offers and the plug pair OK
// adds, driven through the controls in memory; then once in the window, opened by the module's
// own menu command in the running program.

#include "editors/small_modules.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/dialog.h"
#include "platform/gui/input.h"
#include "shell/add_plug_dialog.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// The module's user plug and its feature plug (the last of each); nulls when it has none.
std::pair<CPlugControled*, CPlugFeature*> added_pair(CUG& module) {
    CPlugControled* user = nullptr;
    CPlugFeature* feature = nullptr;
    // The walk goes on after a match, so later plugs replace earlier ones in the result.
    for (CPlug2* p : module.GetPlugs()) {
        if (auto* u = dynamic_cast<CPlugControled*>(p)) user = u;
        if (auto* f = dynamic_cast<CPlugFeature*>(p)) feature = f;
    }
    return {user, feature};
}

// Gives these tests a suite name of their own while keeping the fixture's start() and dir.
class AddPlugDialogTest : public ShellTest {};

TEST_F(AddPlugDialogTest, TheChosenPairTypeAndExtraTextMakeThePlugs) {
    const struct {
        // Positions in the two lists checked below: pair 2 is "Out/In" and kind 0 is "Voltage".
        int pair, kind; // -1: left as the dialog opened
        const char* extra;
        const char* name;
        // The first two belong to the user plug. Voltage is DT_FSAMPLE there but DT_FLOAT on the
        // feature plug; Text and List have the same type on both.
        int direction, datatype, feature_direction, feature_datatype;
    } cases[] = {
        {-1, -1, "", "Input", DR_IN, DT_FSAMPLE, DR_IN, DT_FLOAT},
        {2, 0, "", "Output", DR_OUT, DT_FSAMPLE, DR_IN, DT_FLOAT},
        {1, 2, "Low,Mid,High", "Input", DR_IN, DT_ENUM, DR_OUT, DT_ENUM},
        {3, 1, "wav", "Parameter", DR_PARAMETER, DT_TEXT, DR_IN, DT_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pair) + " " + std::to_string(c.kind));
        // A new module for each row, so that added_pair cannot find plugs of an earlier one.
        std::unique_ptr<CUG> made(CDocOb::CreateModuleByName("Control Plugs"));
        auto* module = dynamic_cast<CControlPlugs*>(made.get());
        ASSERT_NE(module, nullptr);
        platform::MemoryDialogControls controls(dlg_add_plug::Template());
        dlg_add_plug dialog(*module);
        // Fills both lists and sets the opening choices, so it has to come before any Choose.
        dialog.OnInitDialog(controls);
        EXPECT_EQ(controls.Items(dlg_add_plug::IDC_PLUG_PAIR),
                  (std::vector<std::string>{"In/In", "In/Out", "Out/In", "In (Property Screen only)/In"}));
        EXPECT_EQ(controls.Items(dlg_add_plug::IDC_PLUG_TYPE),
                  (std::vector<std::string>{"Voltage", "Text", "List"}));
        // Skipped for -1, so the first row shows that the dialog opens on "In/In" and "Voltage".
        if (c.pair >= 0) controls.Choose(dialog, dlg_add_plug::IDC_PLUG_PAIR, c.pair);
        if (c.kind >= 0) controls.Choose(dialog, dlg_add_plug::IDC_PLUG_TYPE, c.kind);
        controls.SetWindowText(dlg_add_plug::IDC_EXTRA_INFO, c.extra);
        EXPECT_TRUE(dialog.OnOK(controls));
        const auto [user, feature] = added_pair(*module);
        ASSERT_TRUE(user != nullptr && feature != nullptr);
        // The name follows the user plug's direction: "Input", "Output", or "Parameter" for the
        // property screen pair.
        EXPECT_EQ(user->get_name(), c.name);
        EXPECT_EQ(user->GetDirection(), c.direction);
        EXPECT_EQ(user->GetDatatype(), c.datatype);
        EXPECT_EQ(user->GetExtraText(), c.extra);
        EXPECT_EQ(feature->GetDirection(), c.feature_direction);
        EXPECT_EQ(feature->GetDatatype(), c.feature_datatype);
    }
}

TEST_F(AddPlugDialogTest, TheModulesAddPlugCommandOpensTheDialogAndOkAddsThePair) {
    // Even an empty default skin keeps the warnings about missing fonts from opening message
    // boxes.
    dir.write("home/skins/default/global.txt", "");
    test_app& a = start();
    CContainer* main = a.GetDocument()->GetMainContainer();
    CUG* module = main->InsertModule(VIEW_STRUCTURE, "Control Plugs", 10, 10);
    ASSERT_NE(dynamic_cast<CControlPlugs*>(module), nullptr);
    PopupMenu menu;
    module->AddContextMenuItems(menu, 0, 0, VIEW_STRUCTURE);
    ASSERT_FALSE(menu.empty());
    // The module's own command is expected last in the menu, hence back(), which needs the
    // non-empty check above.
    EXPECT_EQ(menu.back().id, ID_CONTROL_PLUGS_ADD_PLUG);
    EXPECT_EQ(menu.back().text, "Add Plug...");
    std::string caption;
    // Queued before the command is given, because OnMenuCommand does not return until the dialog
    // is closed. The caption is copied now, as the dialog will be gone when it is checked.
    platform::post_to_gui_thread([&] {
        caption = platform::open_dialog_caption();
        EXPECT_TRUE(platform::choose_in_open_dialog(dlg_add_plug::IDC_PLUG_PAIR, 2)); // Out/In
        platform::inject_dialog_key(platform::vk_return);
    });
    // Runs after the task above. If Return did not close the dialog, Escape does, so the test
    // fails instead of hanging.
    platform::post_to_gui_thread([] {
        if (platform::open_dialog_caption().empty()) return;
        ADD_FAILURE() << "the dialog is still open after OK";
        platform::inject_dialog_key(platform::vk_escape);
    });
    module->OnMenuCommand(VIEW_STRUCTURE, ID_CONTROL_PLUGS_ADD_PLUG);
    // Runs tasks still queued while the local caption, which the first one refers to, is alive.
    platform::process_gui_events();
    EXPECT_EQ(caption, "Add Plug");
    const auto [user, feature] = added_pair(*module);
    ASSERT_TRUE(user != nullptr && feature != nullptr);
    EXPECT_EQ(user->get_name(), "Output");
    EXPECT_EQ(user->GetDirection(), DR_OUT);
}

} // namespace
} // namespace kv::test

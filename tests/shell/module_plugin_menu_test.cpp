// A module plug-in library found in the module folder is offered in the Insert menu under the
// sub-folder it lies in, and its item inserts the library's module type.

#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "platform/framework/user_services.h"
#include "platform/gui/menu.h"
#include "shell/insert_menu.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kv {
namespace {

const builtin_static_record plugin_menu_table[] = {{"Alpha", 0, 0, 0x100, 1}};

TEST(ModulePluginMenu, ALibraryInASubFolderIsOfferedUnderIt) {
    test::TempDir dir;
    std::filesystem::copy_file(KV_KIT_SOFT_CLIP_PATH, dir.make_folder("Effects") + "/kit_soft_clip.kvp");
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    ModuleFactory catalogue(plugin_menu_table);
    catalogue.ScanModuleFolder(dir.path(), KIND_MODULE_PLUGIN, "");
    platform::set_user_services(nullptr);
    ASSERT_TRUE(ui.message_boxes.empty()) << ui.message_boxes[0].text;

    platform::Menu menu;
    EXPECT_EQ(BuildInsertMenu(menu, ID_INSERT_MAIN_FIRST, INSERT_MASK_STRUCTURE, catalogue), 0);
    int found = 0;
    for (size_t i = 0; i < menu.GetItemCount(); ++i) {
        const platform::MenuItem& item = menu.item(i);
        if (!item.submenu || item.text != "Effects") continue;
        ASSERT_EQ(item.submenu->GetItemCount(), 1u);
        EXPECT_EQ(item.submenu->item(0).text, "Soft Clip");
        found = item.submenu->item(0).id;
    }
    ASSERT_NE(found, 0) << "no \"Effects\" sub-menu";
    EXPECT_EQ(GetModuleIdForCommand(found), "Kit Soft Clip");

    // The panel view's menu leaves it out: the module has no panel picture.
    platform::Menu panel;
    BuildInsertMenu(panel, ID_INSERT_CONTEXT_FIRST, INSERT_MASK_PANEL, catalogue);
    for (size_t i = 0; i < panel.GetItemCount(); ++i) EXPECT_NE(panel.item(i).text, "Effects");
}

} // namespace
} // namespace kv

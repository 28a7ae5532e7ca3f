// The insert menus built from a catalogue of our own: order, sub-menus, hidden records, the view
// masks, found prefabs and plug-ins, and the end of the id range.

#include "model/catalogue/module_factory.h"
#include "platform/gui/menu.h"
#include "shell/insert_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// The menu as lines: "text=id" for items, "[text]" before a sub-menu's lines, indented by depth.
void flatten(const platform::Menu& menu, std::vector<std::string>& out, const std::string& indent = "") {
    for (size_t i = 0; i < menu.GetItemCount(); ++i) {
        const platform::MenuItem& item = menu.item(i);
        if (item.submenu) {
            out.push_back(indent + "[" + item.text + "]");
            flatten(*item.submenu, out, indent + "  ");
        } else {
            out.push_back(indent + item.text + "=" + std::to_string(item.id));
        }
    }
}

std::vector<std::string> lines(const platform::Menu& menu) {
    std::vector<std::string> out;
    flatten(menu, out);
    return out;
}

// Records in key order: "Alpha", "Filter A", "Hidden", "Secret", "Slider", "beta", "filter b".
const builtin_static_record table[] = {
    {"Filter A", 0, 0, 0x100, 1, "Filters"}, {"beta", 0, 0, 0x100, 2, ""},
    {"Hidden", 0, 0, 0x108, 3, ""},          {"Alpha", 0, 0, 0x100, 4, ""},
    {"Slider", 0, 0, 0x180, 5, "Controls"},  {"filter b", 0, 0, 0x100, 6, "filters"},
    {"Secret", 0, 0, 0x180, 7, "Debug"},
};

class InsertMenu : public ::testing::Test {
  protected:
    InsertMenu() : catalogue(table) {
        catalogue.AddModuleFile("", "Top_Pad.kv1", "/p/Top_Pad.kv1");
        catalogue.AddModuleFile("Controls", "My_Synth.kv1", "/p/Controls/My_Synth.kv1");
        catalogue.AddModuleFile("Leads\\Wide", "Wide.kv1", "/p/Leads/Wide/Wide.kv1");
        catalogue.AddModuleFile("VST Plugins\\Synths", "Big.so", "/v/Synths/Big.so");
        catalogue.AddModuleFile("VST Plugins", "Echo.so", "/v/Echo.so");
    }
    ModuleFactory catalogue;
};

TEST_F(InsertMenu, MainMenuSortsItemsBeforeSubMenusAndFillsTheCommandMap) {
    platform::Menu menu;
    EXPECT_EQ(BuildInsertMenu(menu, ID_INSERT_MAIN_FIRST, 0x180, catalogue), 0);
    // Ids follow the catalogue (Alpha 38300 ... filter b 38306), then the found files in their
    // order (38307 ...), whether listed or not; names and groups compare ignoring case.
    const std::vector<std::string> expected = {
        "Prefab...=32789",  "Alpha=38300",    "beta=38305",   "Top Pad=38307",    "[Controls]",
        "  My Synth=38308", "  Slider=38304", "[Filters]",    "  Filter A=38301", "[filters]",
        "  filter b=38306", "[Leads]",        "  Wide=38309", "[VST Plugins]",    "  Echo=38311",
        "  [Synths]",       "    Big=38310",
    };
    EXPECT_EQ(lines(menu), expected);
    EXPECT_EQ(GetModuleIdForCommand(38300), "Alpha");
    EXPECT_EQ(GetModuleIdForCommand(38308), "*P=Controls\\My_Synth.kv1");
    EXPECT_EQ(GetModuleIdForCommand(38310), "*P=VST Plugins\\Synths\\Big.so");
    EXPECT_EQ(GetModuleIdForCommand(38302), ""); // the hidden record's id is used but not mapped
    EXPECT_EQ(GetModuleIdForCommand(38303), ""); // so is the "Debug" one's
}

// A panel view offers its controls and the prefabs of "Controls" only; the ids stay those of
// the main menu minus 3000, and the main menu's map is left alone.
TEST_F(InsertMenu, PanelContextMenuListsControlsOnly) {
    platform::Menu main;
    BuildInsertMenu(main, ID_INSERT_MAIN_FIRST, 0x180, catalogue);
    platform::Menu panel;
    BuildInsertMenu(panel, ID_INSERT_CONTEXT_FIRST, INSERT_MASK_PANEL, catalogue);
    const std::vector<std::string> expected = {"[Controls]", "  My Synth=35308", "  Slider=35304"};
    EXPECT_EQ(lines(panel), expected);
    EXPECT_EQ(GetModuleIdForCommand(35308 + ID_INSERT_CONTEXT_OFFSET), "*P=Controls\\My_Synth.kv1");
    EXPECT_EQ(GetModuleIdForCommand(35308), "");

    platform::Menu structure;
    BuildInsertMenu(structure, ID_INSERT_CONTEXT_FIRST, INSERT_MASK_STRUCTURE, catalogue);
    EXPECT_EQ(lines(structure)[0], "Prefab...=32784");
    EXPECT_EQ(lines(structure).size(), lines(main).size());
}

// More records than ids: numbering stops at the range end and the rest is left out.
TEST(InsertMenuRange, StopsAtTheEndOfItsRange) {
    std::vector<std::string> ids;
    ids.reserve(3010);
    for (int i = 0; i < 3010; ++i) ids.push_back("M" + std::to_string(10000 + i));
    std::vector<builtin_static_record> rows;
    rows.reserve(ids.size());
    for (const std::string& id : ids)
        rows.push_back({id.c_str(), 0, 0, 0x100, static_cast<int32_t>(rows.size() + 1)});
    ModuleFactory catalogue(rows);

    platform::Menu main;
    EXPECT_EQ(BuildInsertMenu(main, ID_INSERT_MAIN_FIRST, 0x180, catalogue), 3010 - 3001);
    EXPECT_EQ(insert_command_map().size(), 3001u);
    EXPECT_EQ(insert_command_map().rbegin()->first, ID_INSERT_MAIN_LAST);
    platform::Menu context;
    EXPECT_EQ(BuildInsertMenu(context, ID_INSERT_CONTEXT_FIRST, 0x100, catalogue), 3010 - 3000);
    int highest = 0;
    for (size_t i = 0; i < context.GetItemCount(); ++i) highest = std::max(highest, context.item(i).id);
    EXPECT_EQ(highest, ID_INSERT_CONTEXT_LAST);
}

} // namespace
} // namespace kv

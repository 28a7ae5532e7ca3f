#pragma once
// The insert menus: the main menu's "&Insert" and the "&Insert" sub-menu of a view's context
// menu, both built from the module catalogue and its found prefab and plug-in files, and the map
// from the main menu's command ids to module ids that both menus resolve through.
//
// GUI thread.

#include <map>
#include <string>

namespace kv {

namespace platform {
class Menu;
}
class ModuleFactory;

inline constexpr int ID_INSERT_MAIN_FIRST = 38300;
inline constexpr int ID_INSERT_MAIN_LAST = 41300;
inline constexpr int ID_INSERT_CONTEXT_FIRST = 35300;
inline constexpr int ID_INSERT_CONTEXT_LAST = 38299;
// A context-menu id plus this is the main-menu id of the same item.
inline constexpr int ID_INSERT_CONTEXT_OFFSET = 3000;
inline constexpr int ID_PREFAB_MAIN = 32789;
inline constexpr int ID_PREFAB_CONTEXT = 32784;
// Module-flag bits: may appear in a panel view, in a structure view; also the view kinds.
inline constexpr int INSERT_MASK_PANEL = 0x80;
inline constexpr int INSERT_MASK_STRUCTURE = 0x100;
// Module ids of found files start with this, followed by the found path.
inline constexpr const char* FOUND_FILE_PREFIX = "*P=";

// Appends the insertable modules and found files to the menu. Every catalogue record and then
// every found file takes the next command id from first_id, listed or not, so an item keeps its
// id whatever the mask; numbering stops at the end of the range of first_id (what is left is not
// listed, and said once on standard error). A main-menu build (first_id ID_INSERT_MAIN_FIRST)
// refills the command map. "Prefab..." (for a view that shows structure) heads the menu, apart
// from the sorted names. Returns the number of entries left without an id.
int BuildInsertMenu(platform::Menu& menu, int first_id, int mask, const ModuleFactory& catalogue);
// The module id of a main-menu insert command; empty when there is none.
std::string GetModuleIdForCommand(int id);
const std::map<int, std::string>& insert_command_map();

} // namespace kv

/*
 * Fills a menu with catalogue modules and found files. BuildInsertMenu numbers the entries, drops
 * those the mask rules out, then has each remaining one placed into nested sub-menus kept in
 * case-blind name order. A main-menu build also refills one program-wide map from command id to
 * module id, which GetModuleIdForCommand reads; a context-menu build leaves that map alone and so
 * depends on an earlier main-menu build.
 */
#include "shell/insert_menu.h"

#include "model/catalogue/module_factory.h"
#include "platform/framework/text.h"
#include "platform/gui/menu.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kv {

namespace {

std::map<int, std::string>& command_map() {
    static std::map<int, std::string> map;
    return map;
}

struct menu_info {
    std::string name;
    std::string group; // sub-menu path, '\' between levels; empty at the top
    int id = 0;
    std::string module_id;
};

int compare_no_case(const std::string& a, const std::string& b) {
    const std::string la = platform::to_lower(a);
    const std::string lb = platform::to_lower(b);
    return la < lb ? -1 : (la == lb ? 0 : 1);
}

bool ends_with_no_case(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           platform::equal_no_case(std::string_view(text).substr(text.size() - tail.size()), tail);
}

// The sub-menu of menu named part, made in its sorted place when there is none.
platform::Menu& sub_menu(platform::Menu& menu, const std::string& part) {
    size_t position = menu.GetItemCount();
    for (size_t i = 0; i < menu.GetItemCount(); ++i) {
        platform::MenuItem& item = menu.item(i);
        // Plain items are skipped, so a new sub-menu lands among the sub-menus or at the end,
        // below the items.
        if (!item.submenu) continue;
        // The match is case-sensitive although the order is not. Stopping at the first greater
        // name relies on the sub-menus being sorted already.
        if (item.text == part) return *item.submenu;
        if (compare_no_case(item.text, part) > 0) {
            position = i;
            break;
        }
    }
    // The menu offers no insertion of a sub-menu at a position: append, then move it into place.
    platform::Menu& made = menu.AppendSubMenu(part);
    if (position < menu.GetItemCount() - 1) {
        // Moved out before its slot is removed, so the sub-menu it holds survives; the empty item
        // inserted next is only a placeholder to overwrite.
        platform::MenuItem moved = std::move(menu.item(menu.GetItemCount() - 1));
        menu.RemoveItem(menu.GetItemCount() - 1);
        menu.InsertItem(position, 0, "");
        menu.item(position) = std::move(moved);
        return *menu.item(position).submenu;
    }
    return made;
}

void place(platform::Menu& top, const menu_info& info) {
    // With name "Bass", group "Synths\Bass" becomes "Synths", while a group of just "Bass" has no
    // backslash before it and stays.
    std::string group = info.group;
    // A prefab kept as Name\Name.kv1 is listed in the folder above.
    if (ends_with_no_case(group, "\\" + info.name)) group.resize(group.size() - info.name.size() - 1);
    platform::Menu* menu = &top;
    size_t start = 0;
    // Walks the path level by level: "A\B" gives "A", then "B". Empty parts from leading, doubled
    // or trailing backslashes open no level.
    while (!group.empty() && start <= group.size()) {
        size_t end = group.find('\\', start);
        if (end == std::string::npos) end = group.size();
        const std::string part = group.substr(start, end - start);
        start = end + 1;
        if (!part.empty()) menu = &sub_menu(*menu, part);
    }
    size_t position = menu->GetItemCount();
    for (size_t i = 0; i < menu->GetItemCount(); ++i) {
        const platform::MenuItem& item = menu->item(i);
        // Stopping at the first sub-menu keeps plain items above all sub-menus.
        if (item.submenu || compare_no_case(item.text, info.name) > 0) {
            position = i;
            break;
        }
    }
    menu->InsertItem(position, info.id, info.name);
}

} // namespace

int BuildInsertMenu(platform::Menu& menu, int first_id, int mask, const ModuleFactory& catalogue) {
    const bool main_menu = first_id == ID_INSERT_MAIN_FIRST;
    // A context build from 35300 ends at 38299, just below the main menu's first id.
    const int last_id = main_menu ? ID_INSERT_MAIN_LAST : first_id + ID_INSERT_CONTEXT_OFFSET - 1;
    if (main_menu) command_map().clear();

    std::vector<menu_info> items;
    int next_id = first_id;
    int unnumbered = 0;
    for (const auto& [id, record] : catalogue.GetRecords()) {
        if (next_id > last_id) {
            ++unnumbered;
            continue;
        }
        // The id is spent before the filter can skip the record: the third record is 38302 in the
        // main menu and 35302 in a context menu. The two agree only while the catalogue is
        // unchanged between both builds.
        const int command = next_id++;
        std::string group = record->GetGroupName();
        if ((record->GetFlags() & 0x8) != 0 || group == "Debug" || (record->GetFlags() & mask) == 0) continue;
        items.push_back({record->GetName(), std::move(group), command, id});
    }
    for (const std::string& path : catalogue.GetFoundPaths()) {
        if (next_id > last_id) {
            ++unnumbered;
            continue;
        }
        const int command = next_id++;
        // Only the displayed text loses its underscores: "Pads\Warm_Strings.kv1" is listed as
        // "Warm Strings" under "Pads", while its module id keeps the path as found.
        std::string shown = path;
        std::replace(shown.begin(), shown.end(), '_', ' ');
        const size_t slash = shown.rfind('\\');
        std::string group = slash == std::string::npos ? std::string() : shown.substr(0, slash);
        std::string file = slash == std::string::npos ? shown : shown.substr(slash + 1);
        const size_t dot = file.rfind('.');
        const std::string extension =
            dot == std::string::npos ? std::string() : platform::to_lower(file.substr(dot + 1));
        const std::string name = dot == std::string::npos ? file : file.substr(0, dot);
        if (extension == KIND_PLUGIN_LIBRARY && group.empty()) group = VST_SUB_PATH;
        // The whole group is compared, so without the structure bit files in sub-folders of
        // "Controls" are left out too.
        if (group != "Controls" && (mask & INSERT_MASK_STRUCTURE) == 0) continue;
        items.push_back({name, group, command, FOUND_FILE_PREFIX + path});
    }
    if (unnumbered > 0) {
        static bool said = false;
        if (!said) {
            said = true;
            std::fprintf(
                stderr,
                "korvantis: the insert menu has room for %d entries; %d modules and files are left out\n",
                last_id - first_id + 1, unnumbered);
        }
    }

    // "Prefab..." asks for a file instead of naming a module: it heads the menu rather than
    // standing among the names (the menu bar's Insert menu is also found by that first item).
    const size_t first_place = menu.GetItemCount();
    for (const menu_info& info : items) {
        place(menu, info);
        // Entries numbered but not listed get no mapping, so looking up their ids gives an empty
        // string.
        if (main_menu) command_map()[info.id] = info.module_id;
    }
    // Added after the sorting, since place would otherwise compare it with the names.
    if ((mask & INSERT_MASK_STRUCTURE) != 0)
        menu.InsertItem(first_place, main_menu ? ID_PREFAB_MAIN : ID_PREFAB_CONTEXT, "Prefab...");
    return unnumbered;
}

// Expects a main-menu id; a context-menu id needs ID_INSERT_CONTEXT_OFFSET added first.
std::string GetModuleIdForCommand(int id) {
    const auto it = command_map().find(id);
    return it == command_map().end() ? std::string() : it->second;
}

// This is the live map, not a copy: the next main-menu build empties and refills it.
const std::map<int, std::string>& insert_command_map() {
    return command_map();
}

} // namespace kv

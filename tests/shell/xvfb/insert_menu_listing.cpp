// Prints the "&Insert" sub-menu of a structure view's context menu (of a panel view's with the
// argument "panel") as the program builds it from its catalogue, one line per module: the places
// of its entry down each menu level (commas between levels), then its path, a tab before each
// level's text ("16,1\tWaveform\tOscillator"; a name may hold a slash, as "Input/Output" does).
// The window cases reach a module through the keyboard by these places, so a module added to the
// catalogue moves the keys with it instead of breaking the cases.
//
// The cases start the program with a fresh program folder, which holds no prefabs or module
// plug-ins: the catalogue's own records make the menu, and with the arguments "vst FOLDER HELPER"
// the hosted plug-ins found in FOLDER too, each tried by the program's scan helper HELPER as the
// program tries them (a case that sets the program's "VstPath" to FOLDER finds them in the same
// places).

#include "editors/module_families.h"
#include "hosting/plugin_scan.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "platform/gui/menu.h"
#include "shell/insert_menu.h"
#include "shell/string_table.h"

#include <cstdio>
#include <string>

namespace {

void print_entries(const kv::platform::Menu& menu, const std::string& places, const std::string& path) {
    for (size_t i = 0; i < menu.GetItemCount(); ++i) {
        const kv::platform::MenuItem& item = menu.item(i);
        const std::string here = places.empty() ? std::to_string(i) : places + "," + std::to_string(i);
        const std::string named = path.empty() ? item.text : path + "\t" + item.text;
        if (item.submenu)
            print_entries(*item.submenu, here, named);
        else
            std::printf("%s\t%s\n", here.c_str(), named.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool panel = argc > 1 && std::string(argv[1]) == "panel";
    // Module names and groups are program strings, as the program's start registers them.
    kv::register_program_strings();
    kv::register_all_modules();
    for (int i = 1; i + 2 < argc; ++i)
        if (std::string(argv[i]) == "vst") {
            kv::set_plugin_folders(argv[i + 1], "");
            kv::set_plugin_scan_helper(argv[i + 2]);
            kv::scan_files_of_kind(kv::KIND_PLUGIN_LIBRARY);
        }
    kv::platform::Menu insert;
    kv::BuildInsertMenu(insert, kv::ID_INSERT_CONTEXT_FIRST,
                        panel ? kv::INSERT_MASK_PANEL : kv::INSERT_MASK_STRUCTURE,
                        kv::ModuleFactory::Instance());
    print_entries(insert, "", "");
    return 0;
}

// korvantis [DOCUMENT.kv1] opens the main window; --play, --self-test, --help and --version (and
// any mistake in the arguments) are answered by the headless program.

#include "platform/framework/program_start.h"
#include "shell/gui_main.h"
#include "shell/headless_player.h"
#include "shell/stuck_plugin.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    kv::platform::ignore_file_size_signal();
    // Only the program itself asks for this, when its own windows are frozen.
    if (argc == 3 && std::string(argv[1]) == kv::stuck_plugin_box_option)
        return kv::stuck_plugin_box_main(argc, argv, argv[2]);
    bool headless = false;
    std::vector<char*> rest{argv[0]};
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--play") {
            headless = true;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            headless = true;
        else
            documents.push_back(arg);
        rest.push_back(argv[i]);
    }
    if (headless || documents.size() > 1) {
        int count = static_cast<int>(rest.size());
        rest.push_back(nullptr);
        return kv::headless_main(count, rest.data());
    }
    return kv::gui_main(argc, argv, documents.empty() ? std::string() : documents.front());
}

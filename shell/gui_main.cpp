/*
 * Holds the program's two windowed entry points: the full main window and a process that shows one
 * warning box. Each checks for a display, builds the GUI application, then publishes stack objects
 * through global pointers, which must be cleared before those objects go out of scope.
 */
#include "shell/gui_main.h"

#include "editors/module_families.h"
#include "hosting/plugin_crash_marker.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/document.h"
#include "platform/framework/user_services.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_application.h"
#include "shell/help_pages.h"
#include "shell/installed_files.h"
#include "shell/korvantis_app.h"

#include <cstdio>

namespace kv {

int gui_main(int& argc, char** argv, const std::string& document) {
    const std::string problem = platform::display_problem();
    if (!problem.empty()) {
        std::fprintf(stderr, "korvantis: %s; korvantis --play DOCUMENT.kv1 plays without a window\n",
                     problem.c_str());
        return 1;
    }
    platform::GuiApplication gui(argc, argv);
    shipped_help_services ui(installed_defaults_folder() + "/help");
    platform::set_user_services(&ui);
    document_core_link link;
    program_model_services().document_links = &link;
    register_all_modules();
    // Stays 1 when InitInstance fails, as neither the event loop nor ExitInstance runs then.
    int code = 1;
    {
        // The inner scope destroys the application while the document link and user services are
        // still set, so its destructor can still reach them.
        CKorvantisApp app;
        app.WatchStuckPlugins();
        if (app.InitInstance(document, installed_defaults_folder())) {
            code = gui.exec();
            app.ExitInstance();
        }
    }
    program_model_services().document_links = nullptr;
    platform::set_user_services(nullptr);
    return code;
}

int stuck_plugin_box_main(int& argc, char** argv, const std::string& path) {
    const std::string text = plugin_stuck_box_message(path, plugin_call_hang_ms);
    // Returns 1 without printing the reason, unlike gui_main.
    if (!platform::display_problem().empty()) return 1;
    platform::GuiApplication gui(argc, argv);
    shipped_help_services ui(installed_defaults_folder() + "/help");
    platform::set_user_services(&ui);
    platform::MessageBox(text, {}, platform::mb_ok | platform::mb_icon_warning);
    platform::set_user_services(nullptr);
    // The answer to the box is dropped, so 0 means only that it was shown.
    return 0;
}

} // namespace kv

// Until the editor window exists the program runs headless: it builds the module catalogue and
// the file kinds from the user's settings and reports what it found.

#include "common/app_services.h"
#include "hosting/builtin_registrations.h"
#include "model/module_factory.h"
#include "platform/settings/profile.h"

#include <cstdio>

int main() {
    kv::register_all_builtin_modules();
    kv::ModuleFactory& catalogue = kv::ModuleFactory::Instance();
    catalogue.BuildFileTypes();

    std::printf("Korvantis: no editor window yet; ran headless.\n");
    std::printf("Settings file: %s\n", kv::platform::profile_path().c_str());
    std::printf("Program folder: %s\n", kv::application().get_program_folder().c_str());
    std::printf("Module catalogue: %zu module types registered.\n", catalogue.GetModuleCount());
    for (const char* kind : {"kv1", "wav", "mid", "so", "fxb"}) {
        std::printf("  default folder for .%s files: %s\n", kind,
                    catalogue.GetFolderForExtension(kind).c_str());
    }
    return 0;
}

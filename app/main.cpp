// Until the editor window exists the program runs headless: it makes the user's folders on the
// first start, builds the module catalogue and the file kinds from the user's settings and reports
// what it found.

#include "common/app_services.h"
#include "hosting/builtin_registrations.h"
#include "model/module_factory.h"
#include "platform/framework/file.h"
#include "platform/framework/folder.h"
#include "platform/settings/profile.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The read-only defaults (skins, prefabs) are installed as share/korvantis beside the bin folder
// that holds the executable.
std::string installed_defaults_folder() {
    try {
        return (std::filesystem::path(kv::platform::executable_folder()) / ".." / "share" / "korvantis")
            .lexically_normal()
            .string();
    } catch (const kv::platform::FileException&) {
        return {};
    }
}

} // namespace

int main() {
    for (const std::string& folder : kv::create_first_start_folders(installed_defaults_folder()))
        std::fprintf(stderr, "Korvantis: cannot create the folder %s\n", folder.c_str());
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

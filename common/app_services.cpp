#include "common/app_services.h"

#include <cstdlib>
#include <filesystem>

#include "platform/settings/profile.h"

namespace kv {

namespace {

// An environment value, treating an empty one as unset.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string with_slash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}
} // namespace

std::string app_services::GetProfileSetting(const std::string& key) {
    // The folder settings default to their folders below the program folder, which the first
    // start creates; any other missing setting reads as empty.
    static constexpr const char* folder_defaults[][2] = {
        {"VstPath", "VstPlugins"}, {"AudioPath", "audio"}, {"MidiPath", "midi"}, {"ModulePath", "modules"}};
    std::string fallback;
    for (const auto& row : folder_defaults)
        if (key == row[0]) fallback = get_program_folder() + row[1];
    return platform::GetProfileString(platform::profile_section, key, fallback);
}

std::string app_services::get_program_folder() {
    if (std::string home = environment("KORVANTIS_HOME"); !home.empty()) return with_slash(std::move(home));
    // Relative XDG values are invalid and ignored, as the XDG rules ask.
    if (std::string data = environment("XDG_DATA_HOME"); !data.empty() && data.front() == '/')
        return with_slash(std::move(data)) + "Korvantis/";
    return with_slash(environment("HOME")) + ".local/share/Korvantis/";
}

std::vector<std::string> create_first_start_folders(const std::string& defaults_folder) {
    namespace fs = std::filesystem;
    const std::string program = application().get_program_folder();
    static constexpr const char* sub_folders[] = {"audio",   "midi",    "VstPlugins",
                                                  "modules", "prefabs", "skins"};
    std::vector<std::string> failed;
    for (const char* sub : sub_folders) {
        std::error_code ec;
        fs::create_directories(program + sub, ec);
        if (ec) failed.push_back(program + sub);
    }
    // The settings are read raw: the application's own reading gives these folders as defaults.
    const auto unset = [](const char* key) {
        return platform::GetProfileString(platform::profile_section, key).empty();
    };
    if (unset("VstPath")) {
        platform::WriteProfileString(platform::profile_section, "AudioPath", program + "audio");
        platform::WriteProfileString(platform::profile_section, "MidiPath", program + "midi");
        platform::WriteProfileString(platform::profile_section, "VstPath", program + "VstPlugins");
    }
    // Checked at every start, whatever the settings say (they may be written by hand or come
    // from another machine): a shipped skin missing whole comes in again, and so do the shipped
    // prefabs while the prefab folder holds nothing. What the user changed or removed inside a
    // skin, or of the prefabs, is kept. The help pages stay where they were installed.
    const auto copy_whole = [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    };
    std::error_code ec;
    const fs::path skins = fs::path(defaults_folder) / "skins";
    if (!defaults_folder.empty() && fs::is_directory(skins, ec))
        for (const fs::directory_entry& skin : fs::directory_iterator(skins, ec)) {
            const fs::path mine = fs::path(program + "skins") / skin.path().filename();
            if (!fs::exists(fs::symlink_status(mine, ec))) copy_whole(skin.path(), mine);
        }
    const fs::path prefabs = fs::path(defaults_folder) / "prefabs";
    if (!defaults_folder.empty() && fs::is_directory(prefabs, ec) && fs::is_empty(program + "prefabs", ec) &&
        !ec)
        copy_whole(prefabs, program + "prefabs");
    if (unset("ModulePath"))
        platform::WriteProfileString(platform::profile_section, "ModulePath", program + "modules");
    return failed;
}

services& program_services() noexcept {
    static services record;
    return record;
}

app_services& application() {
    static app_services fallback;
    app_services* installed = program_services().application;
    return installed != nullptr ? *installed : fallback;
}

} // namespace kv

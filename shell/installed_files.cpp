/*
 * Derives the data folder from the executable's by path text alone: /opt/k/bin gives
 * /opt/k/share/korvantis, whether or not that exists.
 */
#include "shell/installed_files.h"

#include "platform/framework/file.h"
#include "platform/framework/folder.h"

#include <filesystem>

namespace kv {

std::string installed_defaults_folder() {
    try {
        return (std::filesystem::path(platform::executable_folder()) / ".." / "share" / "korvantis")
            .lexically_normal()
            .string();
    } catch (const platform::FileException&) {
        return {};
    }
}

} // namespace kv

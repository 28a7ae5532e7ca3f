#pragma once
// The file kinds the program reads and writes: each kind's extension, its description for file
// dialogs and its default folder. The module catalogue (model/catalogue/module_factory.h) keeps
// the table and scans the kinds' folders.

#include <memory>
#include <string>

namespace kv::platform {
class DiskFile;
}

namespace kv {

struct file_type {
    std::string extension;   // without the dot; "*" for any
    std::string description; // for file dialogs
    std::string folder;      // default folder, from the settings when the table was built
};

// Kind texts of the folder scans: shared libraries (hosted plug-ins), prefabs, module plug-ins.
inline constexpr const char* KIND_PLUGIN_LIBRARY = "so";
inline constexpr const char* KIND_PREFAB = "kv1";
inline constexpr const char* KIND_MODULE_PLUGIN = "kvp,kvm";

// Sub-path under which hosted plug-ins found in the plug-in folder are listed.
inline constexpr const char* VST_SUB_PATH = "VST Plugins";

// The default folder of a kind from the current settings; the program folder for other kinds.
std::string folder_of_kind(const std::string& extension);
// The full path of a name of the kind: complete_file_path (common/file_path.h) with the kind's
// default folder of the current settings. Every reader of a named file goes through it.
std::string CompleteFilePath(const std::string& path, const std::string& kind);
// The named file, completed as above, opened for reading; null when it cannot be opened.
std::unique_ptr<platform::DiskFile> OpenTextFile(const std::string& path, const std::string& kind);

} // namespace kv

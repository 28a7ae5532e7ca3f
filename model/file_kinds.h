#pragma once
// The file kinds the program reads and writes: each kind's extension, its description for file
// dialogs and its default folder. Kept by the module catalogue (ModuleFactory), which also scans
// the kinds' folders; see model/module_factory.h.

#include <string>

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

} // namespace kv

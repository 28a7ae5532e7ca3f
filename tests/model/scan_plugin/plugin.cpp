// A module plug-in library for the catalogue's folder-scan tests. Built twice: the default
// variant describes two module types; KV_SCAN_PLUGIN_BUILTIN_ID describes one whose id is taken
// by a built-in module.

#include "model/module_plugin_abi.h"

namespace {
struct module_type {
    const char* name;
    const char* id;
    const char* description;
    int32_t module_flags;
};

#ifdef KV_SCAN_PLUGIN_BUILTIN_ID
constexpr module_type k_types[] = {{"Impostor", "ADSR", "", 0}};
#else
constexpr module_type k_types[] = {
    {"Scan A", "Scan Test A", "First test module", 0},
    {"Caf\xe9 B", "Scan Test B", "Second test module", 0x80}, // name in Windows-1252
};
#endif
} // namespace

extern "C" __attribute__((visibility("default"))) int32_t getModuleProperties(int32_t index,
                                                                              ModuleProperties* properties) {
    if (index < 0 || index >= static_cast<int32_t>(sizeof k_types / sizeof k_types[0])) return 0;
    const module_type& t = k_types[index];
    properties->name = t.name;
    properties->id = t.id;
    properties->description = t.description;
    properties->engine_flags = 0x4;
    properties->module_flags = t.module_flags;
    properties->sdk_version = KV_MODULE_SDK_VERSION;
    return 1;
}

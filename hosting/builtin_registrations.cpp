#include "hosting/builtin_registrations.h"

#include "engine/bridge/engine_registration.h"
#include "engine/bridge/graph_builder.h"
#include "engine/bridge/wave_registration.h"
#include "hosting/plugin.h"
#include "hosting/ug_plugin.h"
#include "hosting/vst_registration.h"
#include "model/catalogue/builtin_records.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/model_registration.h"
#include "model/patches/patch_manager.h"
#include "modules/control/control_registration.h"
#include "modules/sound/sound_registration.h"

namespace kv {

std::span<const module_registration> builtin_registrations() {
    static constexpr module_registration list[] = {
        &register_model_modules,
        &register_container_module,
        &register_engine_modules,
        &register_wave_modules,
        &register_sound_modules,
        &register_control_modules,
        &register_module_plugin_engine,
        &register_module_plugin_documents,
        &register_vst_modules,
        // Last: it fills in only the built-in types that no subsystem has registered itself.
        &register_remaining_builtin_modules,
    };
    return list;
}

void register_all_builtin_modules() {
    // Test programs reach this from several suites; a second registration would report every
    // module as found twice.
    static bool done = false;
    if (done) return;
    done = true;
    register_builtin_modules(builtin_registrations());
    // Stored classes that are not module types.
    register_patch_manager_classes();
    register_document_classes();
    install_engine_graph_link();
}

} // namespace kv

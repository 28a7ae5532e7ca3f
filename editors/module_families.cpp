#include "editors/module_families.h"

#include "editors/control.h"
#include "editors/control_ob.h"
#include "editors/displays.h"
#include "editors/envelope_editor.h"
#include "editors/genetic_programmer.h"
#include "editors/indicators.h"
#include "editors/keyboard.h"
#include "editors/panel_box.h"
#include "editors/pattern_sequencer.h"
#include "editors/portal.h"
#include "editors/small_modules.h"
#include "editors/soundfont_editor.h"
#include "editors/tab_box.h"
#include "editors/ui_converters.h"
#include "editors/ui_groups.h"
#include "editors/ui_old_patch_modules.h"
#include "editors/ui_patch_memory.h"
#include "editors/ui_steps.h"
#include "editors/wave_shape_editor.h"
#include "engine/bridge/engine_registration.h"
#include "engine/bridge/graph_builder.h"
#include "engine/bridge/wave_registration.h"
#include "hosting/plugin.h"
#include "hosting/ug_plugin.h"
#include "hosting/vst_registration.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/model_registration.h"
#include "model/patches/patch_manager.h"
#include "modules/control/control_registration.h"
#include "modules/sound/sound_registration.h"

namespace kv {

std::span<const module_registration> module_families() {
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
        // After every family above: it fills in only the built-in types that none of them has
        // registered itself.
        &register_remaining_builtin_modules,
        // The module editors' document twins. Their rows only add editor factories to records
        // that exist by now, so their order among themselves does not matter.
        &register_editor_modules,
        &register_drawn_editor_modules,
        &register_display_modules,
        &register_envelope_editor,
        &register_indicator_modules,
        &register_small_modules,
        &register_wave_shape_editors,
        &register_genetic_programmer,
        &register_soundfont_editors,
        &register_pattern_sequencers,
        &register_ui_converters,
        &register_ui_groups,
        &register_ui_steps,
        &register_ui_patch_memory,
        &register_ui_old_patch_modules,
        &register_portal,
        &register_tab_box,
        &register_panel_box,
        &register_control_obs,
    };
    return list;
}

void register_all_modules() {
    // Test programs reach this from several suites; a second registration would report every
    // module as found twice.
    static bool done = false;
    if (done) return;
    done = true;
    register_builtin_modules(module_families());
    // Stored classes that are not module types.
    register_patch_manager_classes();
    register_document_classes();
    install_engine_graph_link();
}

} // namespace kv

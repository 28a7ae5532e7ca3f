#include "editors/editor_registration.h"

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
#include "hosting/builtin_registrations.h"
#include "model/catalogue/module_factory.h"

namespace kv {

namespace {

// The families of document twins that the module editors give built-in types, after every family
// below them (hosting/builtin_registrations.cpp). Their rows only add editor factories to records
// that exist by then, so their order among themselves does not matter.
constexpr module_registration k_editor_families[] = {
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

} // namespace

void register_all_modules() {
    static bool done = false;
    if (done) return;
    done = true;
    register_all_builtin_modules();
    register_builtin_modules(k_editor_families);
}

} // namespace kv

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
#include "model/module_factory.h"

namespace kv {

void register_all_modules() {
    static bool done = false;
    if (done) return;
    done = true;
    register_all_builtin_modules();
    register_editor_modules(ModuleFactory::Instance());
    register_drawn_editor_modules(ModuleFactory::Instance());
    register_display_modules(ModuleFactory::Instance());
    register_envelope_editor(ModuleFactory::Instance());
    register_indicator_modules(ModuleFactory::Instance());
    register_small_modules(ModuleFactory::Instance());
    register_wave_shape_editors(ModuleFactory::Instance());
    register_genetic_programmer(ModuleFactory::Instance());
    register_soundfont_editors(ModuleFactory::Instance());
    register_pattern_sequencers(ModuleFactory::Instance());
    register_ui_converters(ModuleFactory::Instance());
    register_ui_groups(ModuleFactory::Instance());
    register_ui_steps(ModuleFactory::Instance());
    register_ui_patch_memory(ModuleFactory::Instance());
    register_ui_old_patch_modules(ModuleFactory::Instance());
    register_portal(ModuleFactory::Instance());
    register_tab_box(ModuleFactory::Instance());
    register_panel_box(ModuleFactory::Instance());
    register_control_obs(ModuleFactory::Instance());
}

} // namespace kv

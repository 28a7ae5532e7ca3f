#include "modules/control/control_registration.h"

#include "engine/ug_container.h"
#include "model/module_factory.h"
#include "modules/control/adder_midi.h"
#include "modules/control/drum_trigger.h"
#include "modules/control/keyboard_modules.h"
#include "modules/control/midi_to_cv.h"
#include "modules/control/note_source.h"
#include "modules/control/patch_param_modules.h"
#include "modules/control/voice_monitor.h"

#include <memory>

namespace kv {

namespace {
// String-table ids of the menu names and groups.
constexpr int32_t str_unnamed = 474;    // "Unnamed (not on menu)"
constexpr int32_t str_debug = 32829;    // "Debug"
constexpr int32_t str_controls = 32828; // "Controls"
constexpr int32_t str_midi = 292;       // "MIDI"
} // namespace

void register_control_modules(ModuleFactory& catalogue) {
    ug_container::set_patch_param_makers(&ug_patch_param_setter_create, &ug_patch_param_watcher_create);
    catalogue.RegisterModule(std::make_unique<Module_Info>("MIDI Adder2", "", str_unnamed, str_debug, nullptr,
                                                           &ug_adder_midi_create, MI_OBSOLETE, "", 74));

    // Note sources, their voice monitor and the modules that make notes from other controls.
    catalogue.SetFactories("Notesource", nullptr, &ug_notesource_create);
    catalogue.SetFactories("Midi to CV", nullptr, &ug_midi_to_cv_create);
    catalogue.SetFactories("Drum Trigger", nullptr, &ug_drum_trigger_create);
    catalogue.SetFactories("Patch Select", nullptr, &ug_patch_sel_create);
    catalogue.SetFactories("VoiceMonitor", nullptr, &ug_voice_monitor_create);
    // Their editors (keyboard, scope, volt meter) register with the module editors.
    catalogue.RegisterModule(std::make_unique<Module_Info>(
        "Scope", "", 463, str_debug, nullptr, &ug_scope_create, MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", 63));
    catalogue.RegisterModule(std::make_unique<Module_Info>("KeyBoard", "", 464, str_controls, nullptr,
                                                           &ug_midi_keyboard_create,
                                                           MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", 64));
    catalogue.RegisterModule(std::make_unique<Module_Info>(
        "Trigger to MIDI", "", 484, str_midi, nullptr, &ug_cv_midi_create, MI_STRUCTURE_VIEW,
        "Sends a MIDI note-on message whenever the 'Trigger' input goes over 0 Volts.", 84));
    catalogue.RegisterModule(std::make_unique<Module_Info>("Volt Meter", "", 500, str_controls, nullptr,
                                                           &ug_volt_meter_create,
                                                           MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", 100));
}

} // namespace kv

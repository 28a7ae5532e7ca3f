#include "modules/control/control_registration.h"

#include "engine/ug_container.h"
#include "model/module_factory.h"
#include "modules/control/adder_midi.h"
#include "modules/control/midi_automator.h"
#include "modules/control/midi_controllers.h"
#include "modules/control/midi_device.h"
#include "modules/control/midi_file_player.h"
#include "modules/control/midi_recorder.h"
#include "modules/control/patch_param_modules.h"

#include <memory>

namespace kv {

namespace {
// String-table ids of the menu names and groups.
constexpr int32_t str_unnamed = 474; // "Unnamed (not on menu)"
constexpr int32_t str_debug = 32829; // "Debug"
constexpr int32_t str_midi = 292;    // "MIDI"
} // namespace

void register_control_modules(ModuleFactory& catalogue) {
    ug_container::set_patch_param_makers(&ug_patch_param_setter_create, &ug_patch_param_watcher_create);
    catalogue.RegisterModule(std::make_unique<Module_Info>("MIDI Adder2", "", str_unnamed, str_debug, nullptr,
                                                           &ug_adder_midi_create, MI_OBSOLETE, "", 74));
    // Live MIDI, MIDI files, controllers and automation.
    catalogue.SetFactories("MIDI In", nullptr, &ug_midi_in_create);
    catalogue.SetFactories("MIDI Out", nullptr, &ug_midi_out_create);
    catalogue.SetFactories("MIDI Player", nullptr, &ug_midi_player_create);
    catalogue.SetFactories("Controllers", nullptr, &ug_midi_controllers_create);
    catalogue.RegisterModule(std::make_unique<Module_Info>(
        "MIDI Filter", "", 492, str_midi, nullptr, &ug_midi_filter_create, MI_STRUCTURE_VIEW,
        "Filters MIDI data based on Channel, Velocity and Note "
        "information.  Use to create Keyboard Splits and Velocity "
        "Switching between Synths",
        92));
    catalogue.RegisterModule(std::make_unique<Module_Info>("MIDI Recorder", "", 481, str_debug, nullptr,
                                                           &ug_midi_recorder_create, MI_STRUCTURE_VIEW,
                                                           "Records MIDI input to a file", 81));
    catalogue.RegisterModule(std::make_unique<Module_Info>("MIDI Automator", "", 490, str_midi, nullptr,
                                                           &ug_midi_automator_create,
                                                           MI_STRUCTURE_VIEW | MI_OWN_VOICE_CONTEXT, "", 90));
    catalogue.RegisterModule(std::make_unique<Module_Info>(
        "MIDI Automator Output", "", 491, str_debug, nullptr, &ug_midi_automator_out_create, MI_OBSOLETE,
        "Hidden module, provides MIDI output for control panel automation.", 91));
}

} // namespace kv

#include "modules/control/control_registration.h"

#include "engine/ug_container.h"
#include "model/builtin_records.h"
#include "model/module_factory.h"
#include "modules/control/adder_midi.h"
#include "modules/control/drum_trigger.h"
#include "modules/control/keyboard_modules.h"
#include "modules/control/led_meter.h"
#include "modules/control/midi_automator.h"
#include "modules/control/midi_controllers.h"
#include "modules/control/midi_device.h"
#include "modules/control/midi_file_player.h"
#include "modules/control/midi_recorder.h"
#include "modules/control/midi_to_cv.h"
#include "modules/control/monitors.h"
#include "modules/control/note_source.h"
#include "modules/control/obsolete_controls.h"
#include "modules/control/os_command.h"
#include "modules/control/patch_param_io.h"
#include "modules/control/patch_param_modules.h"
#include "modules/control/plugin_pins.h"
#include "modules/control/self_test.h"
#include "modules/control/slider_controls.h"
#include "modules/control/soundfont_player.h"
#include "modules/control/step_sequencer.h"
#include "modules/control/switches.h"
#include "modules/control/value_conversions.h"
#include "modules/control/voice_monitor.h"

#include <memory>
#include <span>
#include <string_view>

namespace kv {

namespace {
// String-table ids of the menu names and groups.
constexpr int32_t str_unnamed = 474; // "Unnamed (not on menu)"
constexpr int32_t str_debug = 32829; // "Debug"
constexpr int32_t grp_conversion = 299;
constexpr int32_t grp_sub_controls = 131;

// A static registration of the built-in set, with its menu texts, flags and legacy number.
void register_static(ModuleFactory& catalogue, std::string_view id, EngineFactory engine_factory,
                     const char* description = "") {
    for (const builtin_static_record& r : builtin_static_records()) {
        if (id != r.id) continue;
        catalogue.RegisterModule(std::make_unique<Module_Info>(r.id, "", r.name_string_id, r.group_string_id,
                                                               nullptr, engine_factory, r.flags, description,
                                                               r.legacy_number));
        return;
    }
}

struct descriptor_record {
    const char* id;
    int32_t name_string_id;
    int32_t group_string_id;
    EngineFactory engine_factory;
    std::span<const plug_table_entry> (*plugs)();
};

const descriptor_record k_descriptors[] = {
    {"FloatToVolts", 141, grp_conversion, &ug_float_to_volts_create, &float_to_volts_plugs},
    {"VoltsToFloat", 142, grp_conversion, &ug_volts_to_float_create, &volts_to_float_plugs},
    {"PatchMemListIn2", 139, grp_sub_controls, &ug_param_enum_in2_create, &patch_mem_list_in2_plugs},
    {"PatchMemFloatIn", 140, grp_sub_controls, &ug_param_float_in2_create, &patch_mem_float_in_plugs},
    {"PatchMemFloatOut", 143, grp_sub_controls, &ug_param_float_out2_create, &patch_mem_float_out_plugs},
    {"PatchMemFloatOutB", 146, grp_sub_controls, &ug_param_float_out2_create, &patch_mem_float_out_b_plugs},
};
} // namespace

void register_control_modules(ModuleFactory& catalogue) {
    ug_container::set_patch_param_makers(&ug_patch_param_setter_create, &ug_patch_param_watcher_create);
    catalogue.RegisterModule(std::make_unique<Module_Info>("MIDI Adder2", "", str_unnamed, str_debug, nullptr,
                                                           &ug_adder_midi_create, MI_OBSOLETE, "", 74));

    // Switches and the obsolete modules are rows of the built-in table.
    catalogue.SetFactories("Switch (1->Many)", nullptr, &ug_switch_create);
    catalogue.SetFactories("Switch (Many->1)", nullptr, &ug_switch2_create);
    catalogue.SetFactories("Z-Filter obsolete", nullptr, &ug_switch_create);
    catalogue.SetFactories("Switch", nullptr, &ug_obs_uswitch_v1_create);
    catalogue.SetFactories("Switch2", nullptr, &ug_obs_uswitch2_v1_create);
    catalogue.SetFactories("Button", nullptr, &ug_obs_upushbutton_create);

    register_static(catalogue, "LED Indicator", &ug_led_create);
    register_static(catalogue, "obs1", &ug_led_create);
    register_static(catalogue, "Peak Meter", &ug_peak_meter_create);

    register_static(catalogue, "Patch Mem - Text in", &ug_param_text_in_create);
    register_static(catalogue, "Patch Parameter - Level Out", &ug_param_float_out_create);
    register_static(catalogue, "Patch Parameter - List", &ug_param_enum_in_create);
    register_static(catalogue, "Patch Parameter - Voltage", &ug_param_float_in_create);

    register_static(
        catalogue, "Voltage To List", &ug_voltage_to_enum_create,
        "Converts a voltage to a List, allows any voltage source to control a list selection input, "
        "e.g Oscillator Waveform selection");
    register_static(catalogue, "Control Plugs", &ug_control_plugs_create);

    for (const descriptor_record& d : k_descriptors)
        catalogue.RegisterDescriptor(module_descriptor{d.id, d.name_string_id, d.group_string_id, nullptr,
                                                       d.engine_factory, MI_STRUCTURE_VIEW, d.plugs()});

    // Note sources, their voice monitor and the modules that make notes from other controls.
    catalogue.SetFactories("Notesource", nullptr, &ug_notesource_create);
    catalogue.SetFactories("Midi to CV", nullptr, &ug_midi_to_cv_create);
    catalogue.SetFactories("Drum Trigger", nullptr, &ug_drum_trigger_create);
    catalogue.SetFactories("Patch Select", nullptr, &ug_patch_sel_create);
    catalogue.SetFactories("VoiceMonitor", nullptr, &ug_voice_monitor_create);
    // Their editors (keyboard, scope, volt meter) register with the module editors.
    register_static(catalogue, "Scope", &ug_scope_create);
    register_static(catalogue, "KeyBoard", &ug_midi_keyboard_create);
    register_static(catalogue, "Trigger to MIDI", &ug_cv_midi_create,
                    "Sends a MIDI note-on message whenever the 'Trigger' input goes over 0 Volts.");
    register_static(catalogue, "Volt Meter", &ug_volt_meter_create);

    // Panel controls. Their document twins, which keep the per-patch values, belong to the module
    // editors, which give these rows their editor factories when they register.
    catalogue.SetFactories("Slider", nullptr, &ug_slider_create);
    catalogue.SetFactories("List Entry", nullptr, &ug_combobox_create);
    catalogue.SetFactories("Text Entry", nullptr, &ug_text_entry_create);
    register_static(catalogue, "Fixed Values", &ug_fixed_values_create,
                    "Provides a fixed voltage source, handy if you need a control voltage that won't appear "
                    "on the control panel.");

    // Live MIDI, MIDI files, controllers and automation.
    catalogue.SetFactories("MIDI In", nullptr, &ug_midi_in_create);
    catalogue.SetFactories("MIDI Out", nullptr, &ug_midi_out_create);
    catalogue.SetFactories("MIDI Player", nullptr, &ug_midi_player_create);
    catalogue.SetFactories("Controllers", nullptr, &ug_midi_controllers_create);
    register_static(
        catalogue, "MIDI Filter", &ug_midi_filter_create,
        "Filters MIDI data based on Channel, Velocity and Note information.  Use to create Keyboard "
        "Splits and Velocity Switching between Synths");
    register_static(catalogue, "MIDI Recorder", &ug_midi_recorder_create, "Records MIDI input to a file");
    register_static(catalogue, "MIDI Automator", &ug_midi_automator_create);
    register_static(catalogue, "MIDI Automator Output", &ug_midi_automator_out_create,
                    "Hidden module, provides MIDI output for control panel automation.");

    // The pins of a patch exported as a plug-in.
    register_static(catalogue, "VST Input", &ug_vst_in_create);
    register_static(catalogue, "VST Output", &ug_vst_out_create);
    // Debugging monitors; their terminal-window editor registers with the module editors.
    catalogue.SetFactories("Monitor", nullptr, &ug_monitor_create);
    register_static(catalogue, "MIDI Monitor", &ug_midi_monitor_create);
    register_static(
        catalogue, "OS Command", &ug_system_command_create,
        "Executes a DOS command when triggered. Warning: Triggering this at a high frequency could "
        "overload your Operating System.");
    register_static(catalogue, "Tester", &ug_tester_create);
    // Pattern sequencers: both editors drive the same engine object.
    register_static(catalogue, "Drum Sequencer", &ug_step_sequencer_create);
    catalogue.SetFactories("Step Sequencer", nullptr, &ug_step_sequencer_create);
    // The SoundFont players: the 16-channel note source, and the old one kept for old documents.
    register_static(catalogue, "Soundfont Player", &ug_sample_player2_create);
    catalogue.SetFactories("Sample Player obsolete", nullptr, &ug_sample_player_create);
}

} // namespace kv

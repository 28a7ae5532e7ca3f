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

namespace kv {

namespace {
// String-table ids of the menu groups.
constexpr int32_t grp_conversion = 299;
constexpr int32_t grp_sub_controls = 131;

// Modules whose records come from the built-in static records: their engine factories and the
// descriptions the catalogue shows.
const builtin_module_row k_rows[] = {
    {"MIDI Adder2", &ug_adder_midi::create},
    {"LED Indicator", &ug_led::create},
    {"obs1", &ug_led::create},
    {"Peak Meter", &ug_peak_meter::create},
    {"Patch Mem - Text in", &ug_param_text_in::create},
    {"Patch Parameter - Level Out", &ug_param_float_out::create},
    {"Patch Parameter - List", &ug_param_enum_in::create},
    {"Patch Parameter - Voltage", &ug_param_float_in::create},
    {"Voltage To List", &ug_voltage_to_enum::create,
     "Converts a voltage to a List, allows any voltage source to control a list selection input, "
     "e.g Oscillator Waveform selection"},
    {"Control Plugs", &ug_control_plugs::create},
    // Their editors (keyboard, scope, volt meter) register with the module editors.
    {"Scope", &ug_scope::create},
    {"KeyBoard", &ug_midi_keyboard::create},
    {"Trigger to MIDI", &ug_cv_midi::create,
     "Sends a MIDI note-on message whenever the 'Trigger' input goes over 0 Volts."},
    {"Volt Meter", &ug_volt_meter::create},
    {"Fixed Values", &ug_fixed_values::create,
     "Provides a fixed voltage source, handy if you need a control voltage that won't appear "
     "on the control panel."},
    // MIDI filtering, recording and automation.
    {"MIDI Filter", &ug_midi_filter::create,
     "Filters MIDI data based on Channel, Velocity and Note information.  Use to create Keyboard "
     "Splits and Velocity Switching between Synths"},
    {"MIDI Recorder", &ug_midi_recorder::create, "Records MIDI input to a file"},
    {"MIDI Automator", &ug_midi_automator::create},
    {"MIDI Automator Output", &ug_midi_automator_out::create,
     "Hidden module, provides MIDI output for control panel automation."},
    // The pins of a patch exported as a plug-in.
    {"VST Input", &ug_vst_in::create},
    {"VST Output", &ug_vst_out::create},
    // Debugging monitors; their terminal-window editor registers with the module editors.
    {"MIDI Monitor", &ug_midi_monitor::create},
    {"OS Command", &ug_system_command::create,
     "Executes a DOS command when triggered. Warning: Triggering this at a high frequency could "
     "overload your Operating System."},
    {"Tester", &ug_tester::create},
    // Pattern sequencers: both editors drive the same engine object.
    {"Drum Sequencer", &ug_step_sequencer::create},
    // The 16-channel SoundFont note source.
    {"Soundfont Player", &ug_sample_player2::create},
};

// Rows of the built-in table whose engine classes live here. Panel controls' document twins,
// which keep the per-patch values, belong to the module editors, which give these rows their
// editor factories when they register.
struct table_row_factory {
    const char* id;
    EngineFactory engine_factory;
};

const table_row_factory k_table_rows[] = {
    // Switches and the obsolete modules.
    {"Switch (1->Many)", &ug_switch::create},
    {"Switch (Many->1)", &ug_switch2::create},
    {"Z-Filter obsolete", &ug_switch::create},
    {"Switch", &ug_obs_USwitch_v1::create},
    {"Switch2", &ug_obs_USwitch2_v1::create},
    {"Button", &ug_obs_UPushButton::create},
    // Note sources, their voice monitor and the modules that make notes from other controls.
    {"Notesource", &ug_notesource::create},
    {"Midi to CV", &ug_midi_to_cv::create},
    {"Drum Trigger", &ug_drum_trigger::create},
    {"Patch Select", &ug_patch_sel::create},
    {"VoiceMonitor", &ug_voice_monitor::create},
    // Panel controls.
    {"Slider", &ug_slider::create},
    {"List Entry", &ug_combobox::create},
    {"Text Entry", &ug_text_entry::create},
    // Live MIDI, MIDI files and controllers.
    {"MIDI In", &ug_midi_in::create},
    {"MIDI Out", &ug_midi_out::create},
    {"MIDI Player", &ug_midi_player::create},
    {"Controllers", &ug_midi_controllers::create},
    {"Monitor", &ug_monitor::create},
    {"Step Sequencer", &ug_step_sequencer::create},
    // The old SoundFont player, kept for old documents.
    {"Sample Player obsolete", &ug_sample_player::create},
};

struct descriptor_record {
    const char* id;
    int32_t name_string_id;
    int32_t group_string_id;
    EngineFactory engine_factory;
    std::span<const plug_table_entry> (*plugs)();
};

const descriptor_record k_descriptors[] = {
    {"FloatToVolts", 141, grp_conversion, &ug_float_to_volts::create, &float_to_volts_plugs},
    {"VoltsToFloat", 142, grp_conversion, &ug_volts_to_float::create, &volts_to_float_plugs},
    {"PatchMemListIn2", 139, grp_sub_controls, &ug_param_enum_in2::create, &patch_mem_list_in2_plugs},
    {"PatchMemFloatIn", 140, grp_sub_controls, &ug_param_float_in2::create, &patch_mem_float_in_plugs},
    {"PatchMemFloatOut", 143, grp_sub_controls, &ug_param_float_out2::create, &patch_mem_float_out_plugs},
    {"PatchMemFloatOutB", 146, grp_sub_controls, &ug_param_float_out2::create, &patch_mem_float_out_b_plugs},
};
} // namespace

void register_control_modules(ModuleFactory& catalogue) {
    ug_container::set_patch_param_makers(&ug_patch_param_setter_create, &ug_patch_param_watcher_create);
    register_builtin_rows(catalogue, k_rows);
    for (const table_row_factory& r : k_table_rows) catalogue.SetFactories(r.id, nullptr, r.engine_factory);
    for (const descriptor_record& d : k_descriptors)
        catalogue.RegisterDescriptor(module_descriptor{d.id, d.name_string_id, d.group_string_id, nullptr,
                                                       d.engine_factory, MI_STRUCTURE_VIEW, d.plugs()});
}

} // namespace kv

#include "modules/control/control_registration.h"

#include "engine/engine_services.h"
#include "engine/ug_container.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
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

// The module types whose engine classes live here; the built-in table has their records.
const module_row k_rows[] = {
    {"MIDI Adder2", engine_factory<ug_adder_midi>()},
    {"LED Indicator", engine_factory<ug_led>()},
    {"obs1", engine_factory<ug_led>()},
    {"Peak Meter", engine_factory<ug_peak_meter>()},
    {"Patch Mem - Text in", engine_factory<ug_param_text_in>()},
    {"Patch Parameter - Level Out", engine_factory<ug_param_float_out>()},
    {"Patch Parameter - List", engine_factory<ug_param_enum_in>()},
    {"Patch Parameter - Voltage", engine_factory<ug_param_float_in>()},
    {"Voltage To List", engine_factory<ug_voltage_to_enum>()},
    {"Control Plugs", engine_factory<ug_control_plugs>()},
    // Their editors (keyboard, scope, volt meter) register with the module editors.
    {"Scope", engine_factory<ug_scope>()},
    {"KeyBoard", engine_factory<ug_midi_keyboard>()},
    {"Trigger to MIDI", engine_factory<ug_cv_midi>()},
    {"Volt Meter", engine_factory<ug_volt_meter>()},
    {"Fixed Values", engine_factory<ug_fixed_values>()},
    // MIDI filtering, recording and automation.
    {"MIDI Filter", engine_factory<ug_midi_filter>()},
    {"MIDI Recorder", engine_factory<ug_midi_recorder>()},
    {"MIDI Automator", engine_factory<ug_midi_automator>()},
    {"MIDI Automator Output", engine_factory<ug_midi_automator_out>()},
    // The pins of a patch exported as a plug-in.
    {"VST Input", engine_factory<ug_vst_in>()},
    {"VST Output", engine_factory<ug_vst_out>()},
    // Debugging monitors; their terminal-window editor registers with the module editors.
    {"MIDI Monitor", engine_factory<ug_midi_monitor>()},
    {"OS Command", engine_factory<ug_system_command>()},
    {"Tester", engine_factory<ug_tester>()},
    // Pattern sequencers: both editors drive the same engine object.
    {"Drum Sequencer", engine_factory<ug_step_sequencer>()},
    // The 16-channel SoundFont note source.
    {"Soundfont Player", engine_factory<ug_sample_player2>()},
    // Types of the oldest block. Panel controls' document twins, which keep the per-patch values,
    // belong to the module editors, which give these types their editor factories.
    // Switches and the obsolete modules.
    {"Switch (1->Many)", engine_factory<ug_switch>()},
    {"Switch (Many->1)", engine_factory<ug_switch2>()},
    {"Z-Filter obsolete", engine_factory<ug_switch>()},
    {"Switch", engine_factory<ug_obs_USwitch_v1>()},
    {"Switch2", engine_factory<ug_obs_USwitch2_v1>()},
    {"Button", engine_factory<ug_obs_UPushButton>()},
    // Note sources, their voice monitor and the modules that make notes from other controls.
    {"Notesource", engine_factory<ug_notesource>()},
    {"Midi to CV", engine_factory<ug_midi_to_cv>()},
    {"Drum Trigger", engine_factory<ug_drum_trigger>()},
    {"Patch Select", engine_factory<ug_patch_sel>()},
    {"VoiceMonitor", engine_factory<ug_voice_monitor>()},
    // Panel controls.
    {"Slider", engine_factory<ug_slider>()},
    {"List Entry", engine_factory<ug_combobox>()},
    {"Text Entry", engine_factory<ug_text_entry>()},
    // Live MIDI, MIDI files and controllers.
    {"MIDI In", engine_factory<ug_midi_in>()},
    {"MIDI Out", engine_factory<ug_midi_out>()},
    {"MIDI Player", engine_factory<ug_midi_player>()},
    {"Controllers", engine_factory<ug_midi_controllers>()},
    {"Monitor", engine_factory<ug_monitor>()},
    {"Step Sequencer", engine_factory<ug_step_sequencer>()},
    // The old SoundFont player, kept for old documents.
    {"Sample Player obsolete", engine_factory<ug_sample_player>()},
    // Converters between panel values and signals, and the patch memories; their records carry the
    // plug tables that these classes bind by index.
    {"FloatToVolts", engine_factory<ug_float_to_volts>()},
    {"VoltsToFloat", engine_factory<ug_volts_to_float>()},
    {"PatchMemListIn2", engine_factory<ug_param_enum_in2>()},
    {"PatchMemFloatIn", engine_factory<ug_param_float_in2>()},
    {"PatchMemFloatOut", engine_factory<ug_param_float_out2>()},
    {"PatchMemFloatOutB", engine_factory<ug_param_float_out2>()},
};

} // namespace

void register_control_modules(ModuleFactory& catalogue) {
    program_engine_services().patch_param_setters = &ug_patch_param_setter_create;
    program_engine_services().patch_param_watchers = &ug_patch_param_watcher_create;
    register_module_rows(catalogue, k_rows);
}

} // namespace kv

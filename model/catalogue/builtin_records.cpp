/*
 * Keeps the built-in module types in one constexpr table and gives out views of it, a lookup by id
 * and freshly built records. The table has two parts, the oldest rows and the later ones, and
 * their boundary k_oldest_block is verified during compilation. oldest_builtin_records and
 * builtin_static_records split the table there, while find_builtin_record searches both parts. A
 * row obtained in either way can go to make_builtin_record, which chooses by plugs_from whether
 * the record is built from the row's plug table. No catalogue is touched here: the caller receives
 * ownership of the new record.
 */
#include "model/catalogue/builtin_records.h"

#include "common/interface_object.h"
#include "model/catalogue/module_info.h"

#include <iterator>
#include <memory>
#include <string_view>

namespace kv {

namespace {

// String-table ids of the menu groups.
enum : int32_t {
    // These fill the group column of the later rows. In the oldest block "ADSR" writes the number
    // itself, 32820, which is grp_waveform, so a change of that id has to be made in both places.
    grp_midi = 292,
    grp_conversion = 299,
    grp_filters = 301,
    grp_modifiers = 303,
    grp_math = 312,
    grp_effects = 317,
    grp_io = 323,
    grp_special = 324,
    grp_logic = 325,
    grp_sub_controls = 131,
    grp_waveform = 32820,
    grp_controls = 32828,
    grp_debug = 32829,
};

// Flag sets for the later rows; the oldest block writes its flags as hexadecimal numbers instead.
// Where hidden stands alone, as in "VST Output", neither view flag is set, while "Patch Parameter
// - List" combines it with the structure view.
constexpr int32_t structure = MI_STRUCTURE_VIEW;
constexpr int32_t both_views = MI_STRUCTURE_VIEW | MI_PANEL_VIEW;
constexpr int32_t hidden = MI_OBSOLETE;

// Plug tables of the types whose plugs no engine object lists: converters between the panel's
// values and signals, and the patch memories' editor halves. The engine classes of the first six
// bind their plugs by index, in the order given here.
constexpr const char* smoothing_list = "None,Fast (4 samp),Smooth (30ms)";
// Because the engine class binds by index, the order is a contract: Smoothing is 0, Float In 1 and
// Volts Out 2. A plug inserted at the front would shift all three without any error from the
// compiler. The conversion shows in the types, DT_FLOAT in and DT_FSAMPLE out.
constexpr plug_table_entry float_to_volts_plugs[] = {
    {"Smoothing", DR_IN, DT_ENUM, "2", smoothing_list, 0},
    {"Float In", DR_IN, DT_FLOAT, "", "", 0},
    {"Volts Out", DR_OUT, DT_FSAMPLE, "", "", 0},
};
// None of the seven items has an explicit =value, so only their order tells them apart. An item
// inserted before the end would change which response the "4" in the Response plug stands for; new
// ones belong at the end.
constexpr const char* volts_to_float_responses =
    "dB VU,dB PPM,dB Peak,dB HeadRoom, Volts DC (Fast), Volts DC Average, Volts RMS";
// Each item spells out its value, so a rate is known by its number and not by its position. The
// "10" of the Update Rate plug is the value of "10 Hz"; as an index it would lie outside the five
// items, which end at 4.
constexpr const char* update_rates = "1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40";
// The reverse of float_to_volts_plugs: the signal enters at index 0 and the panel value leaves at
// index 3, with the two list settings between them. IO_NO_POLYPHONY is set on the signal input
// alone.
constexpr plug_table_entry volts_to_float_plugs[] = {
    {"Volts In", DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY},
    {"Response", DR_IN, DT_ENUM, "4", volts_to_float_responses, 0},
    {"Update Rate", DR_IN, DT_ENUM, "10", update_rates, 0},
    {"Float Out", DR_OUT, DT_FLOAT, "", "", 0},
};
// Here Value carries IO_PATCH_STORE and List Out has no flags. patch_mem_list_in_b_plugs has the
// same names, directions and types but uses IO_UI_PATCH_STORE and sets IO_UI_COMMUNICATION on the
// output too, so the two tables cannot be merged.
constexpr plug_table_entry patch_mem_list_in2_plugs[] = {
    {"Name", DR_IN, DT_TEXT, "", "", IO_UI_COMMUNICATION},
    {"Value", DR_IN, DT_ENUM, "", "", IO_PATCH_STORE | IO_UI_COMMUNICATION},
    {"List Out", DR_OUT, DT_ENUM, "", "", 0},
};
// All five inputs carry IO_UI_COMMUNICATION, and Value Out at index 5 is the one plug without it.
// Value at index 1 is also the only one kept with the patch.
constexpr plug_table_entry patch_mem_float_in_plugs[] = {
    {"Name", DR_IN, DT_TEXT, "", "", IO_UI_COMMUNICATION},
    {"Value", DR_IN, DT_FLOAT, "", "", IO_PATCH_STORE | IO_UI_COMMUNICATION},
    {"Animation Position", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Min Value", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Max Value", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Value Out", DR_OUT, DT_FLOAT, "", "", 0},
};
// The counterpart of patch_mem_float_in_plugs with different positions: Animation Position, Min
// Value and Max Value move from 2, 3 and 4 to 4, 5 and 6, because two plugs stand before them. An
// engine class written for one table therefore cannot bind to the other. Value In at index 3 is
// the only plug without flags.
constexpr plug_table_entry patch_mem_float_out_plugs[] = {
    {"Name", DR_IN, DT_TEXT, "", "", IO_UI_COMMUNICATION},
    {"Value", DR_IN, DT_FLOAT, "", "",
     IO_IGNORE_PATCH_CHANGE | IO_UI_COMMUNICATION | IO_UI_PATCH_STORE | IO_PRIVATE},
    {"P", DR_OUT, DT_FLOAT, "", "", IO_UI_PATCH_STORE | IO_MINIMISED},
    {"Value In", DR_IN, DT_FLOAT, "", "", 0},
    {"Animation Position", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Min Value", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Max Value", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
};
// Index 1 is an output here but an input in patch_mem_float_out_plugs, so code that binds by index
// has to know which of the two it serves. This table also has no range or animation plugs.
constexpr plug_table_entry patch_mem_float_out_b_plugs[] = {
    {"Name", DR_IN, DT_TEXT, "", "", IO_UI_COMMUNICATION},
    {"Value Out", DR_OUT, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"P", DR_OUT, DT_FLOAT, "", "", IO_UI_PATCH_STORE | IO_MINIMISED},
    {"Value In", DR_IN, DT_FLOAT, "", "", 0},
    {"V", DR_IN, DT_FLOAT, "", "",
     IO_IGNORE_PATCH_CHANGE | IO_MINIMISED | IO_UI_COMMUNICATION | IO_UI_PATCH_STORE | IO_PRIVATE},
};
// The note on engine classes that bind by index covers the six tables above; this one and those
// after it lie outside it.
constexpr plug_table_entry animation_scale_db_plugs[] = {
    {"Animation Position", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Db", DR_OUT, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
};
constexpr plug_table_entry float_scaler_plugs[] = {
    {"Value In", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Multiply by", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Add", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Value Out", DR_OUT, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
};
// Unlike in patch_mem_list_in2_plugs, all three plugs carry IO_UI_COMMUNICATION, the output
// included.
constexpr plug_table_entry patch_mem_list_in_b_plugs[] = {
    {"Name", DR_IN, DT_TEXT, "", "", IO_UI_COMMUNICATION},
    {"Value", DR_IN, DT_ENUM, "", "", IO_UI_COMMUNICATION | IO_UI_PATCH_STORE},
    {"List Out", DR_OUT, DT_ENUM, "", "", IO_UI_COMMUNICATION},
};
// Used by a row marked plug_source::panel_table, which make_builtin_record turns into a
// Module_Info2. "bmp" stands in the column that holds the item text for list plugs; together with
// IO_FILENAME it concerns a file instead.
constexpr plug_table_entry image2_plugs[] = {
    {"Animation Position", DR_OUT, DT_FLOAT, "", "", 0},
    {"Filename", DR_IN, DT_TEXT, "", "bmp", IO_FILENAME},
    {"Mouse Down", DR_IN, DT_BOOL, "", "", 0},
    {"Frame Count", DR_OUT, DT_INT, "", "", 0},
};
// The other panel_table type. Its row shares text id 132 with "Float To Bool", so the two can be
// told apart by id but not by text id.
constexpr plug_table_entry float_to_bool2_plugs[] = {
    {"In", DR_IN, DT_FLOAT, "", "", 0},
    {"Out", DR_OUT, DT_BOOL, "", "", 0},
};

// Every built-in module type. The oldest block comes first; most of its types have no string-table
// texts, so their ids are their menu names and their categories their groups.
constexpr builtin_static_record k_records[] = {
    {"Audio Out", 0, 0, 0x108, 1, "Input/Output"},
    {"ADSR", 32821, 32820, 0x100, 2, "Waveform"},
    {"Container", 0, 0, 0x103, 3, ""},
    {"IO Mod", 0, 0, 0x106, 4, ""},
    {"Slider", 0, 0, 0x180, 5, "Controls"},
    {"Text Entry", 0, 0, 0x180, 6, "Controls"},
    {"List Entry", 0, 0, 0x180, 7, "Controls"},
    {"MIDI Player", 0, 0, 0x100, 8, "MIDI"},
    {"Midi to CV", 0, 0, 0x160, 9, "MIDI"},
    {"Level Adj", 0, 0, 0x100, 11, "Modifiers"},
    {"SV Filter", 0, 0, 0x100, 12, "Filters"},
    {"VCA", 0, 0, 0x100, 13, "Modifiers"},
    {"Drum Trigger", 0, 0, 0x160, 14, "MIDI"},
    {"Patch Select", 0, 0, 0x100, 15, "MIDI"},
    {"MIDI In", 0, 0, 0x100, 16, "MIDI"},
    {"Delay", 0, 0, 0x100, 17, "Obsolete", "Creates an echo effect"},
    {"MIDI Adder(obsolete)", 0, 0, 0x008, 18, "Debug"},
    {"Clipper", 0, 0, 0x100, 19, "Effects"},
    {"Monitor", 0, 0, 0x180, 20, "Special"},
    {"Filter2 obsolete", 0, 0, 0x100, 21, "Debug"},
    {"Thrasher", 0, 0, 0x100, 22, "Debug"},
    {"Switch", 0, 0, 0x108, 23, "Flow Control"},
    {"Switch2", 0, 0, 0x108, 24, "Flow Control"},
    {"Filter obs", 0, 0, 0x108, 25, "Debug"},
    {"Inverter", 0, 0, 0x100, 26, "Modifiers"},
    {"Sample Player obsolete", 0, 0, 0x168, 27, "Obsolete"},
    {"Notesource", 0, 0, 0x008, 28, "Debug"},
    {"Audio In", 0, 0, 0x108, 29, "Input/Output"},
    {"MIDI Out", 0, 0, 0x100, 30, "MIDI"},
    {"Controllers", 0, 0, 0x100, 31, "MIDI"},
    {"VoiceMonitor", 0, 0, 0x108, 32, "Debug"},
    {"Button", 0, 0, 0x188, 33, "Controls"},
    {"Z-Filter obsolete", 0, 0, 0x100, 34, "Debug"},
    {"Panel Group", 0, 0, 0x080, 35, "Controls"},
    {"X-Mix", 0, 0, 0x100, 36, "Modifiers"},
    {"Pan", 0, 0, 0x100, 37, "Modifiers"},
    {"Switch (1->Many)", 0, 0, 0x100, 38, "Flow Control"},
    {"Switch (Many->1)", 0, 0, 0x100, 39, "Flow Control"},
    {"VST Plugin", 0, 0, 0x108, 40, "Debug"},
    {"Peak Follower", 0, 0, 0x100, 41, "Modifiers"},
    {"Line", 0, 0, 0x108, 42, "Debug"},
    {"Group", 0, 0, 0x088, 43, "Debug"},
    {"Step Sequencer", 0, 0, 0x180, 44, "MIDI"},
    // Later types: menu texts and groups from the string table.
    {"Oscillator", 32819, grp_waveform, structure, 0, "",
     "The Oscillator is the starting point for many patches. It produces a choice of simple waveforms, "
     "plus "
     "white or pink noise.  The Phase Mod input is for 'frequency modulation' style synthesis (works well "
     "with a sine-wave output).  See <a href=signals.htm>Signal Levels and Conversions</a> for Voltage to "
     "pitch conversion info"},
    {"obs1", 474, grp_debug, hidden, 45},
    {"Drum Sequencer", 446, grp_midi, both_views, 46},
    {"WaveShaper", 447, grp_modifiers, both_views, 47},
    {"Moog Filter", 448, grp_filters, structure, 48, "",
     "A very 'Fat' 4 pole low pass filter.  Has built in overdrive if pushed too far. Has higher CPU "
     "load than the SV Filter."},
    {"LED Indicator", 449, grp_controls, both_views, 49},
    {"8 Stage Env", 450, grp_debug, structure, 50, "",
     "An 8 segment Rate/Level style envelope. Configurable Sustain and End points.  The segment rates are "
     "based on a log 'timecent scale' ie 0V = 0.01s, 5V = 0.3 s, 10V = 10s, 15V = 322 seconds"},
    {"Rectifier", 451, grp_modifiers, structure, 51, "", "'Flips' negative voltages to positive"},
    {"AND Gate", 452, grp_logic, structure, 52, "",
     "Simulated Logic Gate. Output goes high when all inputs high."},
    {"OR Gate", 453, grp_logic, structure, 53, "",
     "Simulated Logic Gate. Output goes high when any one input high."},
    {"XOR Gate", 454, grp_logic, structure, 54, "",
     "Simulated Logic Gate. Output goes high when exactly one input high."},
    {"NAND Gate", 455, grp_logic, structure, 55, "",
     "Simulated Logic Gate. Output goes high when any inputs low."},
    {"NOT Gate", 456, grp_logic, structure, 56, "", "Simulated Logic Gate. Output is opposit of input."},
    {"NOR Gate", 357, grp_logic, structure, 57, "",
     "Simulated Logic Gate. Output goes high if all inputs low"},
    {"1 Pole LP", 458, grp_filters, structure, 58, "",
     "A simple, efficient Low Pass filter. Has 6db/Octave response."},
    {"Freq Response Test", 459, grp_debug, structure, 59},
    {"Peak Meter", 460, grp_controls, both_views, 60},
    {"Ring Modulator", 461, grp_effects, structure, 61, "",
     "One input controls the level of the other.  It can be used for ring modulation, or to apply an "
     "envelope "
     "to a signal ( amplitude modulation ), or to scale a signal by a fixed amount."},
    {"Fixed Values", 462, grp_controls, structure, 62, "",
     "Provides a fixed voltage source, handy if you need a control voltage that won't appear "
     "on the control panel."},
    {"Scope", 463, grp_debug, both_views, 63},
    {"KeyBoard", 464, grp_controls, both_views, 64},
    {"Sample and Hold", 465, grp_modifiers, structure, 65, "", "Sample and Hold Module"},
    {"All Pass", 467, grp_filters, structure, 67, "", "A two-pole all-pass filter."},
    {"Freq Analyser", 468, grp_controls, both_views, 68},
    {"Float Adder", 474, grp_debug, hidden, 71},
    {"MIDI Adder2", 474, grp_debug, hidden, 74},
    {"Tester", 475, grp_debug, structure, 75},
    {"WaveShaper2", 476, grp_modifiers, both_views, 76},
    {"MIDI Monitor", 477, grp_midi, both_views, 77},
    {"GenProg", 478, grp_debug, structure, 78},
    {"GenProg Trigger", 479, grp_debug, structure, 79, "", "Genetic Programmer"},
    {"1 KHz Tone", 480, grp_debug, structure, 80, "", "Produces a pure 1 KHz tone"},
    {"MIDI Recorder", 481, grp_debug, structure, 81, "", "Records MIDI input to a file"},
    {"Binary Counter", 482, grp_logic, structure, 82, "", "Output steps though binary count when clocked"},
    {"Decade Counter", 483, grp_debug, structure, 83, "", "When triggered, send MIDI note messages"},
    {"Trigger to MIDI", 484, grp_midi, structure, 84, "",
     "Sends a MIDI note-on message whenever the 'Trigger' input goes over 0 Volts."},
    {"Shift Register", 485, grp_logic, structure, 85, "",
     "Digital Shift Register. For you seriously warped experimenters"},
    {"Soundfont Player", 486, grp_midi, both_views | MI_OWN_VOICE_CONTEXT | MI_NOTE_SOURCE, 86},
    {"Phase Dist Osc", 32822, grp_waveform, structure, 87, "",
     "The phase distortion oscillator <a href=\"phase_dist.htm\">more</a>"},
    {"Monostable", 489, grp_logic, structure, 89, "", "When triggered, produces a fixed length pulse"},
    {"MIDI Automator", 490, grp_midi, structure | MI_OWN_VOICE_CONTEXT, 90},
    {"MIDI Automator Output", 491, grp_debug, hidden, 91, "",
     "Hidden module, provides MIDI output for control panel automation."},
    {"MIDI Filter", 492, grp_midi, structure, 92, "",
     "Filters MIDI data based on Channel, Velocity and Note information.  Use to create Keyboard "
     "Splits and Velocity Switching between Synths"},
    {"Step Counter", 493, grp_debug, structure, 93},
    {"VST Input", 494, grp_debug, hidden, 94},
    {"VST Output", 495, grp_debug, hidden, 95},
    {"Multistage Env", 496, grp_debug, both_views, 96},
    {"Comparator", 498, grp_modifiers, structure, 98, "",
     "Compares the two input levels. If input A is greater, output is high (5), else low (-5)."},
    {"Voltage To List", 499, grp_conversion, structure, 99, "",
     "Converts a voltage to a List, allows any voltage source to control a list selection input, "
     "e.g Oscillator Waveform selection"},
    {"Volt Meter", 500, grp_controls, both_views, 100},
    {"1 Pole HP", 501, grp_filters, structure, 101, "",
     "A simple, efficient Hi Pass filter. Has 6db/Octave response."},
    {"Sub Panel", 502, grp_debug, MI_PANEL_VIEW, 102},
    {"Quantiser", 503, grp_modifiers, structure, 103, "",
     "Use to contrain the voltage to discrete 'steps', e.g. to the nearest whole Volt."},
    {"Denormal Cleaner", 504, grp_special, structure, 104, "",
     "Cleans DeNormal numbers any audio passing through.  Denormal numbers are VERY small value that are "
     "inaudible, but waste CPU resources.  This module is no longer needed, now that denormal removal is "
     "built-in to many other modules."},
    {"Denormal Detector", 505, grp_special, structure, 105, "",
     "A diagnostic module to indicate DeNormal numbers in the audio.  Connect to a LED for visual "
     "indication.  "
     "Denormal numbers are VERY small values that are inaudible, but waste CPU resources."},
    {"Multiply", 506, grp_math, structure, 106, "", "Multiplys two Voltages."},
    {"Divide", 507, grp_math, structure, 107, "", "Divides Input 1 by Input 2."},
    {"Subtract", 508, grp_math, structure, 108, "", "Subtracts Input 2 from Input 1."},
    {"Parametric EQ", 509, grp_debug, structure, 109, "", "Paramteric Equaliser Filter"},
    {"OS Command", 510, grp_special, structure, 110, "",
     "Executes a DOS command when triggered. Warning: Triggering this at a high frequency could "
     "overload your Operating System."},
    {"Floor", 511, grp_math, structure, 111, "", "Outputs the next lowest whole number"},
    {"Ceil", 512, grp_math, structure, 112, "", "Outputs the next highest whole number"},
    {"Plugin", 513, grp_debug, structure, 113},
    {"Soundfont Oscillator", 514, grp_waveform, both_views, 114},
    {"Sound Out", 515, grp_io, structure, 115, "Input/Output"},
    {"Sound In", 516, grp_io, structure, 116, "Input/Output"},
    {"Delay2", 517, grp_effects, structure, 117, "", "Creates an echo effect"},
    {"Voice Combiner", 518, grp_special, structure, 118, "",
     "Forces signal to be monophonic. Usefull for triggering a monophonic LFO from a MIDI CV gate signal."},
    {"Control Group", 520, grp_debug, MI_PANEL_VIEW | hidden, 120},
    {"Control Plugs", 521, grp_debug, structure, 121},
    {"Wave Player", 522, grp_io, structure, 122},
    {"Wave Recorder", 523, grp_io, structure, 123},
    {"Feedback Delay", 524, grp_special, structure, 124},
    {"Step Counter2", 525, grp_logic, structure, 125, "",
     "When clocked, each output in turn goes HI (5 Volts). Similar to decade counter, but can be configured "
     "to "
     "any number of outputs"},
    {"Bool Splitter", 137, grp_sub_controls, structure, -1, "",
     "Allows connection of a bool control to two destinations."},
    {"Bools to List", 133, grp_sub_controls, structure, -1, "",
     "Converts group of Bool signals to a List.  Use with a list-to-bools to customise a list"},
    {"Float To Bool", 132, grp_sub_controls, structure, -1, "",
     "Used to convert an Image Module to a Bool signal"},
    {"FloatToBool2", 132, grp_debug, both_views | MI_CUSTOM_VISUAL, -1, "", "", plug_source::panel_table,
     float_to_bool2_plugs},
    {"FloatToVolts", 141, grp_conversion, structure, -1, "", "", plug_source::table, float_to_volts_plugs},
    {"Floats to Enum", 32842, grp_debug, structure, -1},
    {"Image", 32826, grp_sub_controls, both_views, -1, "", "General pupose image"},
    {"Image to Frame", 136, grp_sub_controls, structure, -1},
    {"Image2", 144, grp_debug, both_views, -1, "", "", plug_source::panel_table, image2_plugs},
    {"Increment", 32837, grp_debug, structure, -1},
    {"Increment2", 191, grp_sub_controls, structure, -1, "",
     "Used to connect an Image (of a button) to a list paramter to provide a increment function"},
    {"Int to List", 135, grp_debug, structure, -1},
    {"Joystick Image", 32834, grp_sub_controls, both_views, -1, "",
     "Joystick/Slider image, can be dragged horizontally and/or vertically"},
    {"List Entry2", 32839, grp_sub_controls, both_views, -1, "", "List Entry"},
    {"List To Bools", 130, grp_sub_controls, structure, -1, "",
     "Converts a List signal to a group of Bool signals.  Use with a bools-to-list to customise a list"},
    {"Paged Group", 32840, grp_debug, both_views, -1},
    {"Patch Mem - Text in", 138, grp_sub_controls, structure, -1},
    {"Patch Parameter - Level Out", 32833, grp_debug, structure, -1},
    {"Patch Parameter - List", 32836, grp_debug, structure | hidden, -1},
    {"Patch Parameter - Voltage", 32831, grp_debug, structure, -1},
    {"PatchMemFloatIn", 140, grp_sub_controls, structure, -1, "", "", plug_source::table,
     patch_mem_float_in_plugs},
    {"PatchMemFloatOut", 143, grp_sub_controls, structure, -1, "", "", plug_source::table,
     patch_mem_float_out_plugs},
    {"PatchMemFloatOutB", 146, grp_sub_controls, structure, -1, "", "", plug_source::table,
     patch_mem_float_out_b_plugs},
    {"PatchMemListIn2", 139, grp_sub_controls, structure, -1, "", "", plug_source::table,
     patch_mem_list_in2_plugs},
    {"PatchMemListIn_B", 196, grp_sub_controls, structure, -1, "", "", plug_source::table,
     patch_mem_list_in_b_plugs},
    {"random", 148, grp_special, structure, -1, "", "Generates a random voltage when triggered"},
    {"Spring", 32835, grp_sub_controls, structure, -1, "",
     "Returns a control to it's centerpoint when released"},
    {"System Command2", 134, grp_sub_controls, structure, -1, "",
     "Use to Open files.  e.g. to open a help file."},
    {"Text Entry2", 32838, grp_sub_controls, both_views, -1, "", "Text Entry Box"},
    {"Text To Float", 32841, grp_sub_controls, structure, -1, "",
     "Used to convert a float control value to a text value.  Used to connect a text entry to a knob."},
    {"Tinted Image", 32827, grp_sub_controls, both_views, -1, "",
     "Greyscale image, can be tinted any colour"},
    {"UiAnimationScaleDb", 147, grp_sub_controls, structure, -1, "", "", plug_source::table,
     animation_scale_db_plugs},
    {"UiFloatScaler", 145, grp_sub_controls, structure, -1, "", "", plug_source::table, float_scaler_plugs},
    {"VoltsToFloat", 142, grp_conversion, structure, -1, "", "", plug_source::table, volts_to_float_plugs},
};

// The oldest block is the rows of legacy numbers 1 to 44 (10 retired), which documents name by
// number alone; "Step Sequencer" (44) ends it. A row added inside the block or a block that no
// longer ends there stops the build here instead of shifting what every catalogue starts with.
constexpr int32_t k_oldest_last_legacy_number = 44;
// The numbers 1 to 44 without the retired 10 make 43 rows. Both partial views below are cut at
// this count, so it has to change together with the block; a new row with a number from 1 to 44
// needs it raised by one.
constexpr size_t k_oldest_block = 43;

// The lower bound matters as much as the upper one: "Oscillator" carries 0 and many later types
// carry -1, and none of them belongs to the block. At the upper end 44 is inside and "obs1" with
// 45 is outside.
constexpr bool in_oldest_block(const builtin_static_record& r) {
    return r.legacy_number >= 1 && r.legacy_number <= k_oldest_last_legacy_number;
}

// Checks the boundary from both sides: every row before end is in the block and no row from end on
// is. With end 44 the first loop would meet "Oscillator" at index 43 and fail; with end 42 the
// second loop would meet "Step Sequencer" at index 42 and fail. The order of the rows inside the
// block, apart from the last, is not examined.
constexpr bool oldest_block_ends_at(size_t end) {
    for (size_t i = 0; i < end; ++i)
        if (!in_oldest_block(k_records[i])) return false;
    // Without this second pass, an old type added at the bottom of the table would go unnoticed
    // and be left out of the oldest records.
    for (size_t i = end; i < std::size(k_records); ++i)
        if (in_oldest_block(k_records[i])) return false;
    // Both loops would still pass if "Group" and "Step Sequencer" changed places; this comparison
    // catches that. end has to be at least 1, because end - 1 is unsigned and would wrap round at
    // 0.
    return k_records[end - 1].legacy_number == k_oldest_last_legacy_number;
}
// The compiler can evaluate this because the table and both helpers are constexpr. A row that
// needs something computed at run time would break the table's constexpr, and this check with it.
static_assert(oldest_block_ends_at(k_oldest_block), "the oldest block is the first 43 rows");

} // namespace

// The rows have static storage, and so do the texts and plug tables they point to. Callers may
// keep the span or a pointer to a row for the whole run.
std::span<const builtin_static_record> builtin_records() {
    return k_records;
}

// Covers indices 0 to 42, from "Audio Out" to "Step Sequencer". first requires the span to be at
// least that long, which holds because the check above reads that many rows while compiling.
std::span<const builtin_static_record> oldest_builtin_records() {
    return builtin_records().first(k_oldest_block);
}

// Starts at index 43 with "Oscillator" and runs to the end, so this view and
// oldest_builtin_records together hold each row exactly once. To reach all types use
// builtin_records; this one leaves out the oldest block.
std::span<const builtin_static_record> builtin_static_records() {
    return builtin_records().subspan(k_oldest_block);
}

// Returns a pointer into the static table, which the caller must not delete, or null for an
// unknown id. The id has to be a null-terminated string and not a null pointer, because it is
// converted to a string_view. Upper and lower case count: "Midi to CV" is found and "MIDI to CV"
// is not.
const builtin_static_record* find_builtin_record(const char* id) {
    // Turning one side into a string_view makes == compare characters; with two const char* it
    // would compare addresses. The first match ends the scan.
    for (const builtin_static_record& r : k_records)
        if (std::string_view(r.id) == id) return &r;
    return nullptr;
}

// Each call builds a new record from the row. The factories are null in all three forms, so the
// record by itself brings no code to create a module. In the two descriptor forms the category,
// description and legacy number are not passed on; the rows that take them hold empty texts and
// -1, and a description added to such a row would not reach its record.
std::unique_ptr<Module_Info> make_builtin_record(const builtin_static_record& row) {
    // There is no default case, so a compiler can warn when an enumerator is not handled. A value
    // that matches no case ends up at the plain record after the switch.
    switch (row.plugs_from) {
    case plug_source::table:
        // "FloatToVolts", for example, comes here with its three plugs. The descriptor is a
        // temporary that ends with this statement, but for rows of this table the id and the plug
        // entries it refers to are static and outlive it.
        return std::make_unique<Module_Info>(module_descriptor{
            row.id, row.name_string_id, row.group_string_id, nullptr, nullptr, row.flags, row.plugs});
    case plug_source::panel_table:
        // module_descriptor2 has one factory slot, hence a single null where the case above has
        // two. The result is handed back as a pointer to Module_Info, so Module_Info2 has to
        // derive from it, and deleting through that pointer relies on a virtual destructor in the
        // base.
        return std::make_unique<Module_Info2>(module_descriptor2{
            row.id, row.name_string_id, row.group_string_id, nullptr, row.flags, row.plugs});
    case plug_source::engine_object:
        break;
    }
    // The only form that carries category, description and legacy number. "Audio Out" gets
    // category "Input/Output", text ids 0 and legacy number 1. row.plugs is not read here, so a
    // plug table given to a row has an effect only together with a matching plugs_from.
    return std::make_unique<Module_Info>(row.id, row.category, row.name_string_id, row.group_string_id,
                                         nullptr, nullptr, row.flags, row.description, row.legacy_number);
}

} // namespace kv

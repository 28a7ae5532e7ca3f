/*
 * Fills a module catalogue with records of the built-in types from constant tables.
 * register_builtin_rows joins a caller's rows, which bring factories and descriptions, to the
 * static rows of the same id. register_remaining_builtin_modules then supplies the ids the
 * catalogue still lacks, first from the static rows and then from the two descriptor tables. It
 * belongs after the callers that bring factories: run earlier, it would already have put records
 * without factories under their ids.
 */
#include "model/builtin_records.h"

#include "common/interface_object.h"
#include "model/module_factory.h"
#include "model/module_info.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

namespace {

// String-table ids of the menu groups.
enum : int32_t {
    // The enumerators convert implicitly to the int32_t group_string_id of the rows, which those
    // of a scoped enum would not.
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

// Flag sets for the rows below. Where hidden stands alone, as in "VST Input", the row sets neither
// view flag; "Control Group" combines it with one.
constexpr int32_t structure = MI_STRUCTURE_VIEW;
constexpr int32_t both_views = MI_STRUCTURE_VIEW | MI_PANEL_VIEW;
constexpr int32_t hidden = MI_OBSOLETE;

// The id is the key for lookups and has to stay unique. Text ids may repeat: 474 serves "obs1",
// "Float Adder" and "MIDI Adder2". Legacy numbers rise with gaps, such as 65 to 67, and the rows
// that carry -1 follow at the end.
constexpr builtin_static_record k_static_records[] = {
    {"Oscillator", 32819, grp_waveform, structure, 0},
    {"obs1", 474, grp_debug, hidden, 45},
    {"Drum Sequencer", 446, grp_midi, both_views, 46},
    {"WaveShaper", 447, grp_modifiers, both_views, 47},
    {"Moog Filter", 448, grp_filters, structure, 48},
    {"LED Indicator", 449, grp_controls, both_views, 49},
    {"8 Stage Env", 450, grp_debug, structure, 50},
    {"Rectifier", 451, grp_modifiers, structure, 51},
    {"AND Gate", 452, grp_logic, structure, 52},
    {"OR Gate", 453, grp_logic, structure, 53},
    {"XOR Gate", 454, grp_logic, structure, 54},
    {"NAND Gate", 455, grp_logic, structure, 55},
    {"NOT Gate", 456, grp_logic, structure, 56},
    {"NOR Gate", 357, grp_logic, structure, 57},
    {"1 Pole LP", 458, grp_filters, structure, 58},
    {"Freq Response Test", 459, grp_debug, structure, 59},
    {"Peak Meter", 460, grp_controls, both_views, 60},
    {"Ring Modulator", 461, grp_effects, structure, 61},
    {"Fixed Values", 462, grp_controls, structure, 62},
    {"Scope", 463, grp_debug, both_views, 63},
    {"KeyBoard", 464, grp_controls, both_views, 64},
    {"Sample and Hold", 465, grp_modifiers, structure, 65},
    {"All Pass", 467, grp_filters, structure, 67},
    {"Freq Analyser", 468, grp_controls, both_views, 68},
    {"Float Adder", 474, grp_debug, hidden, 71},
    {"MIDI Adder2", 474, grp_debug, hidden, 74},
    {"Tester", 475, grp_debug, structure, 75},
    {"WaveShaper2", 476, grp_modifiers, both_views, 76},
    {"MIDI Monitor", 477, grp_midi, both_views, 77},
    {"GenProg", 478, grp_debug, structure, 78},
    {"GenProg Trigger", 479, grp_debug, structure, 79},
    {"1 KHz Tone", 480, grp_debug, structure, 80},
    {"MIDI Recorder", 481, grp_debug, structure, 81},
    {"Binary Counter", 482, grp_logic, structure, 82},
    {"Decade Counter", 483, grp_debug, structure, 83},
    {"Trigger to MIDI", 484, grp_midi, structure, 84},
    {"Shift Register", 485, grp_logic, structure, 85},
    {"Soundfont Player", 486, grp_midi, both_views | MI_OWN_VOICE_CONTEXT | MI_NOTE_SOURCE, 86},
    {"Phase Dist Osc", 32822, grp_waveform, structure, 87},
    {"Monostable", 489, grp_logic, structure, 89},
    {"MIDI Automator", 490, grp_midi, structure | MI_OWN_VOICE_CONTEXT, 90},
    {"MIDI Automator Output", 491, grp_debug, hidden, 91},
    {"MIDI Filter", 492, grp_midi, structure, 92},
    {"Step Counter", 493, grp_debug, structure, 93},
    {"VST Input", 494, grp_debug, hidden, 94},
    {"VST Output", 495, grp_debug, hidden, 95},
    {"Multistage Env", 496, grp_debug, both_views, 96},
    {"Comparator", 498, grp_modifiers, structure, 98},
    {"Voltage To List", 499, grp_conversion, structure, 99},
    {"Volt Meter", 500, grp_controls, both_views, 100},
    {"1 Pole HP", 501, grp_filters, structure, 101},
    {"Sub Panel", 502, grp_debug, MI_PANEL_VIEW, 102},
    {"Quantiser", 503, grp_modifiers, structure, 103},
    {"Denormal Cleaner", 504, grp_special, structure, 104},
    {"Denormal Detector", 505, grp_special, structure, 105},
    {"Multiply", 506, grp_math, structure, 106},
    {"Divide", 507, grp_math, structure, 107},
    {"Subtract", 508, grp_math, structure, 108},
    {"Parametric EQ", 509, grp_debug, structure, 109},
    {"OS Command", 510, grp_special, structure, 110},
    {"Floor", 511, grp_math, structure, 111},
    {"Ceil", 512, grp_math, structure, 112},
    {"Plugin", 513, grp_debug, structure, 113},
    {"Soundfont Oscillator", 514, grp_waveform, both_views, 114},
    {"Sound Out", 515, grp_io, structure, 115},
    {"Sound In", 516, grp_io, structure, 116},
    {"Delay2", 517, grp_effects, structure, 117},
    {"Voice Combiner", 518, grp_special, structure, 118},
    {"Control Group", 520, grp_debug, MI_PANEL_VIEW | hidden, 120},
    {"Control Plugs", 521, grp_debug, structure, 121},
    {"Wave Player", 522, grp_io, structure, 122},
    {"Wave Recorder", 523, grp_io, structure, 123},
    {"Feedback Delay", 524, grp_special, structure, 124},
    {"Step Counter2", 525, grp_logic, structure, 125},
    {"Bool Splitter", 137, grp_sub_controls, structure, -1},
    {"Bools to List", 133, grp_sub_controls, structure, -1},
    {"Float To Bool", 132, grp_sub_controls, structure, -1},
    {"Floats to Enum", 32842, grp_debug, structure, -1},
    {"Image", 32826, grp_sub_controls, both_views, -1},
    {"Image to Frame", 136, grp_sub_controls, structure, -1},
    {"Increment", 32837, grp_debug, structure, -1},
    {"Increment2", 191, grp_sub_controls, structure, -1},
    {"Int to List", 135, grp_debug, structure, -1},
    {"Joystick Image", 32834, grp_sub_controls, both_views, -1},
    {"List Entry2", 32839, grp_sub_controls, both_views, -1},
    {"List To Bools", 130, grp_sub_controls, structure, -1},
    {"Paged Group", 32840, grp_debug, both_views, -1},
    {"Patch Mem - Text in", 138, grp_sub_controls, structure, -1},
    {"Patch Parameter - Level Out", 32833, grp_debug, structure, -1},
    {"Patch Parameter - List", 32836, grp_debug, structure | hidden, -1},
    {"Patch Parameter - Voltage", 32831, grp_debug, structure, -1},
    {"random", 148, grp_special, structure, -1},
    {"Spring", 32835, grp_sub_controls, structure, -1},
    {"System Command2", 134, grp_sub_controls, structure, -1},
    {"Text Entry2", 32838, grp_sub_controls, both_views, -1},
    {"Text To Float", 32841, grp_sub_controls, structure, -1},
    {"Tinted Image", 32827, grp_sub_controls, both_views, -1},
};

// Plug tables of the descriptor registrations.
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
// Value is the one plug here with IO_UI_PATCH_STORE; its neighbours carry the communication flag
// alone.
constexpr plug_table_entry patch_mem_list_in_b_plugs[] = {
    {"Name", DR_IN, DT_TEXT, "", "", IO_UI_COMMUNICATION},
    {"Value", DR_IN, DT_ENUM, "", "", IO_UI_COMMUNICATION | IO_UI_PATCH_STORE},
    {"List Out", DR_OUT, DT_ENUM, "", "", IO_UI_COMMUNICATION},
};
// Filename pairs IO_FILENAME with "bmp" in the fifth column, which the other plug rows of these
// tables leave empty.
constexpr plug_table_entry image2_plugs[] = {
    {"Animation Position", DR_OUT, DT_FLOAT, "", "", 0},
    {"Filename", DR_IN, DT_TEXT, "", "bmp", IO_FILENAME},
    {"Mouse Down", DR_IN, DT_BOOL, "", "", 0},
    {"Frame Count", DR_OUT, DT_INT, "", "", 0},
};
// Like the table above, and unlike those of the module_descriptor types, this one sets
// IO_UI_COMMUNICATION on no plug.
constexpr plug_table_entry float_to_bool2_plugs[] = {
    {"In", DR_IN, DT_FLOAT, "", "", 0},
    {"Out", DR_OUT, DT_BOOL, "", "", 0},
};

// The editor and engine factories are those of classes that later subsystems bring; until they
// register their own records these serve with the default document module and no engine module.
const module_descriptor k_descriptors[] = {
    {"UiAnimationScaleDb", 147, grp_sub_controls, nullptr, nullptr, structure, animation_scale_db_plugs},
    {"UiFloatScaler", 145, grp_sub_controls, nullptr, nullptr, structure, float_scaler_plugs},
    {"PatchMemListIn_B", 196, grp_sub_controls, nullptr, nullptr, structure, patch_mem_list_in_b_plugs},
};

// Kept apart from k_descriptors because these go through RegisterDescriptor2 and have one factory
// slot instead of two. "FloatToBool2" shares text id 132 with the static row "Float To Bool"; the
// differing ids keep the two types apart.
const module_descriptor2 k_descriptors2[] = {
    {"Image2", 144, grp_debug, nullptr, both_views, image2_plugs},
    {"FloatToBool2", 132, grp_debug, nullptr, both_views | MI_CUSTOM_VISUAL, float_to_bool2_plugs},
};

} // namespace

// The span views an array with static storage, so callers may keep it, and pointers to its rows,
// for the whole run.
std::span<const builtin_static_record> builtin_static_records() {
    return k_static_records;
}

// Text ids, flags and legacy number come from the static record; factories and description come
// from the caller's row, and the category is shared by the whole call. The catalogue is not asked
// whether it already holds an id. Rows are handled one by one, so those before a row that throws
// have already been passed to the catalogue.
void register_builtin_rows(ModuleFactory& catalogue, std::span<const builtin_module_row> rows,
                           const char* category) {
    for (const builtin_module_row& row : rows) {
        const builtin_static_record* found = nullptr;
        // string_view makes this a comparison of characters; two const char* would compare
        // addresses, which can differ for equal text. The scan has no early exit, so the last
        // match would win, but the table's ids are distinct and at most one row matches.
        for (const builtin_static_record& r : k_static_records)
            if (std::string_view(r.id) == row.id) found = &r;
        // The record is dereferenced next, so a miss has to end here. The match is exact,
        // including case: a row with id "and gate" does not find "AND Gate" and throws with "and
        // gate" at the end of the message.
        if (found == nullptr) throw std::logic_error(std::string("no built-in record for module ") + row.id);
        // The editor factory is passed before the engine factory, the reverse of their order in
        // builtin_module_row, so take care when changing either list.
        catalogue.RegisterModule(std::make_unique<Module_Info>(
            found->id, category, found->name_string_id, found->group_string_id, row.editor_factory,
            row.engine_factory, found->flags, row.description, found->legacy_number));
    }
}

// Checks the catalogue before adding each id, so a record that a subsystem registered earlier,
// with its factories and description, is kept and not joined by a bare one.
void register_remaining_builtin_modules(ModuleFactory& catalogue) {
    for (const builtin_static_record& r : k_static_records) {
        if (catalogue.FindModule(r.id) != nullptr) continue;
        // Category and description are empty and both factories null, so beyond its id, flags and
        // legacy number the record has only the two string-table ids for its menu name and group.
        catalogue.RegisterModule(std::make_unique<Module_Info>(
            r.id, "", r.name_string_id, r.group_string_id, nullptr, nullptr, r.flags, "", r.legacy_number));
    }
    // No descriptor id occurs among the static rows, so the loop above never takes one of these
    // ids. The check guards against records that were in the catalogue before this call.
    for (const module_descriptor& d : k_descriptors)
        if (catalogue.FindModule(d.id) == nullptr) catalogue.RegisterDescriptor(d);
    for (const module_descriptor2& d : k_descriptors2)
        if (catalogue.FindModule(d.id) == nullptr) catalogue.RegisterDescriptor2(d);
}

} // namespace kv

/*
 * Keeps the program's English texts in two constant tables and hands them to the platform's string
 * store by id, where later lookups find them. A lookup finds these texts only after
 * register_program_strings has run. Language files are read separately: the parser turns one into
 * a map of id to text and registers nothing, so accepting the file and putting its texts over the
 * English ones is left to the caller. That has to come after the English texts are registered,
 * since registering them replaces what a language file gave.
 */
#include "shell/string_table.h"

#include "platform/framework/user_services.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace kv {

namespace {

// Rows own nothing: text points to a literal or a constant that lives as long as the program, so
// the tables can be constexpr.
struct string_row {
    uint32_t id;
    const char* text;
};

// Menu names and groups of the built-in modules, by their string ids.
constexpr string_row module_strings[] = {
    {130, "List to Bools"},
    {131, "Sub-Controls"},
    {132, "Float to Bool"},
    {133, "Bools to List"},
    {134, "System Command2"},
    {135, "Int To List"},
    {136, "Image to Frame"},
    {137, "Bool Splitter"},
    {138, "Patch Mem - Text"},
    {139, "Patch Mem - List 2"},
    {140, "Patch Mem - Float"},
    {141, "Float to Volts"},
    {142, "Volts to Float"},
    {143, "Patch Mem - Float Out"},
    {144, "Image2"},
    {145, "Float Scaler"},
    {146, "Patch Mem - Float Out B"},
    {147, "dB to Animation"},
    {148, "Random Voltage"},
    {191, "Increment2"},
    {196, "Patch Mem - List B"},
    {292, "MIDI"},
    {299, "Conversion"},
    {301, "Filters"},
    {303, "Modifiers"},
    {312, "Math"},
    {317, "Effects"},
    {323, "Input/Output"},
    {324, "Special"},
    {325, "Logic"},
    {357, "NOR Gate"},
    {446, "Drum Sequencer"},
    {447, "Waveshaper"},
    {448, "Moog Filter"},
    {449, "LED Indicator"},
    {450, "8 Stage EG"},
    {451, "Rectifier"},
    {452, "AND Gate"},
    {453, "OR Gate"},
    {454, "XOR Gate"},
    {455, "NAND Gate"},
    {456, "NOT Gate"},
    {458, "1 Pole LP"},
    {459, "Freq Response Test"},
    {460, "Peak Meter"},
    {461, "Ring Modulator"},
    {462, "Fixed Values"},
    {463, "Scope"},
    {464, "Keyboard"},
    {465, "Sample And Hold"},
    {467, "All Pass"},
    {468, "Freq Analyser"},
    {474, "Unnamed (not on menu)"},
    {475, "Tester"},
    {476, "Waveshaper2"},
    {477, "MIDI Monitor"},
    {478, "GenProg"},
    {479, "GenProg Trigger"},
    {480, "1 kHz Tone"},
    {481, "MIDI Recorder"},
    {482, "Binary Counter"},
    {483, "Decade Counter"},
    {484, "Trigger To MIDI"},
    {485, "Shift Register"},
    {486, "Soundfont Player"},
    {489, "Monostable"},
    {490, "MIDI Automator"},
    {491, "MIDI Automator Out"},
    {492, "MIDI Filter"},
    {493, "Step Counter (old?)"},
    {494, "VST Input"},
    {495, "VST Output"},
    {496, "Multistage Env"},
    {498, "Comparator"},
    {499, "Voltage To List"},
    {500, "Volt Meter"},
    {501, "1 Pole HP"},
    {502, "Sub Panel"},
    {503, "Quantizer"},
    {504, "Denormal Cleaner"},
    {505, "Denormal Detector"},
    {506, "Multiply"},
    {507, "Divide"},
    {508, "Subtract"},
    {509, "Parametric EQ"},
    {510, "OS Command"},
    {511, "Floor"},
    {512, "Ceil"},
    {513, "Plugin"},
    {514, "Soundfont Oscillator"},
    {515, "Sound Out"},
    {516, "Sound In"},
    {517, "Delay2"},
    {518, "Voice Combiner"},
    {520, "Control Group"},
    {521, "Control Plugs"},
    {522, "Wave Player"},
    {523, "Wave Recorder"},
    {524, "Feedback (delayed)"},
    {525, "Step Counter2"},
    {32819, "Oscillator"},
    {32820, "Waveform"},
    {32821, "ADSR"},
    {32822, "Phase Dist Osc"},
    {32826, "Bitmap Image"},
    {32827, "Tinted Bitmap Image"},
    {32828, "Controls"},
    {32829, "Debug"},
    {32831, "Patch Mem - Voltage"},
    {32833, "Patch Mem - Voltage Readout"},
    {32834, "Joystick Image"},
    {32835, "Spring"},
    {32836, "Patch Mem - List"},
    {32837, "Incrementor"},
    {32838, "Text Entry2"},
    {32839, "Dropdown List"},
    {32840, "Paged Group"},
    {32841, "Text To Float"},
    {32842, "Floats to List"},
};

// The frame's own texts; a command's prompt comes first, its tool tip after a line feed.
constexpr string_row frame_strings[] = {
    {IDS_APP_TITLE, "Korvantis"},
    {IDS_LANGUAGE_REFUSED,
     "Can't load language extension. Please fetch the newest language file for this version "
     "of Korvantis from its web site."},
    {IDS_LANGUAGE_VERSION, language_file_version},
    {IDS_UNDO_DELETE, "Delete"},
    {IDS_UNDO_PASTE, "Paste"},
    {IDS_UNDO_CUT, "Cut"},
    {IDS_UNDO_CONTAINERISE, "Containerise Selection"},
    {IDS_UNDO_INSERT_MODULE, "Insert Module"},
    {IDS_UNDO_INSERT_PREFAB, "Insert Prefab"},
    {59137, "CAP"},
    {59138, "NUM"},
    {59139, "SCRL"},
    {57600, "Create a new document\nNew"},
    {57601, "Open an existing document\nOpen"},
    {57602, "Close the document\nClose"},
    {57603, "Save the document\nSave"},
    {57604, "Save the document under a new name\nSave As"},
    {57616, "Open this document"},
    {57665, "Quit the program; asks to save the document\nExit"},
    {57635, "Cut the selection to the clipboard\nCut"},
    {57634, "Copy the selection to the clipboard\nCopy"},
    {57637, "Insert the clipboard's contents\nPaste"},
    {57643, "Undo the last action\nUndo"},
    {57644, "Redo the action undone last\nRedo"},
    {57664, "Program information and version\nAbout"},
    {59392, "Show or hide the tool bar\nToggle Toolbar"},
    {59393, "Show or hide the status bar\nToggle Status Bar"},
    {57650, "Arrange the windows so that they overlap\nCascade Windows"},
    {57651, "Arrange the windows side by side\nTile Windows"},
    {32775, "Reset modules & Generate Sound\nPlay"},
    {32780, "Stop Sound\nStop"},
    {32789, "Insert a prefab from a file\nPrefab"},
    {32791, "Freeze modules in place, no editing allowed"},
    {32793, "Snap object to grid for easier alignment"},
    {35291, "Enable/Disable 'Undo' feature"},
    {35294, "Change Audio, MIDI and General settings"},
    {35297, "Saves the current window as a .png image"},
    {32805, "CPU Usage / Render Progress\nCPU / Progress"},
    {32818, "Show the help pages\nHelp Topics"},
    {181, "Open the users' discussion page in the web browser"},
    {183, "Open the news page in the web browser"},
    {59136, "Ready"},
};

// Undoes the escapes of a language file's text. A backslash followed by n becomes a line feed, and
// before another character the backslash is dropped and the character kept. The ten characters
// Open\nOpen become nine, with a line feed in the middle.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no partner, so it fails this test and is copied as it
        // is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            // Stepping over the second character here keeps it from starting an escape of its own:
            // two backslashes and an n give one backslash and the letter n, not a line feed.
            const char next = text[++i];
            out += next == 'n' ? '\n' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

// The two tables have no id in common, so the order of the loops does not matter. A row added to
// one must not reuse an id of the other.
void register_program_strings() {
    for (const string_row& row : module_strings) platform::register_string(row.id, row.text);
    for (const string_row& row : frame_strings) platform::register_string(row.id, row.text);
}

std::string load_resource_string(uint32_t id) {
    return platform::load_string(id);
}

std::string language_file_name(int language_id) {
    char name[32];
    // Masked to 12 bits, the id prints as one to three digits without padding, so the name has at
    // most 11 characters and fits the buffer. 0x1409 gives res409.lang and 9 gives res9.lang; the
    // cast makes the mask well defined for a negative id too.
    std::snprintf(name, sizeof name, "res%X.lang", static_cast<unsigned>(language_id) & 0xFFFu);
    return name;
}

// An empty map means that the file opened but held no usable line; only a file that cannot be
// opened gives nothing. The version text is returned like the others and is not compared here.
std::optional<std::map<uint32_t, std::string>> read_language_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::map<uint32_t, std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary mode, so a line that ends in CR LF still carries its CR
        // here; it must not become part of the text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // The first equals sign ends the id, so later ones belong to the text. A line that starts
        // with one has no id and is skipped, while a line with nothing after it gives its id an
        // empty text.
        const size_t equals = line.find('=');
        if (equals == 0 || equals == std::string::npos) continue;
        uint32_t id = 0;
        bool number = true;
        for (size_t i = 0; i < equals; ++i) {
            // The limit is tested before the multiplication, so id cannot overflow: the largest
            // value let through, 268435455, grows to at most 2684354559. With 4294967295 the first
            // nine digits give 429496729, which is over the limit, and the line is skipped. Blanks
            // around the id are not digits and have the same effect.
            if (line[i] < '0' || line[i] > '9' || id > 0xFFFFFFFu) {
                number = false;
                break;
            }
            id = id * 10 + static_cast<uint32_t>(line[i] - '0');
        }
        // When an id occurs twice, the later line wins.
        if (number) texts[id] = unescape(line.substr(equals + 1));
    }
    return texts;
}

} // namespace kv

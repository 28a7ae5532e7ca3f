/*
 * Lets a panel widget show and edit one value held by a sequencer object, which keeps all the
 * state; a parameter here only holds a mode and a kind that select the value. In the drum modes
 * the kind is a step or row number, in setting mode it picks a field such as tempo or note.
 * Buttons and the beat light read through get_normalised, text fields through get_value_text, and
 * the two setters pass edits to the sequencer and then notify of the change. create_panel_control
 * picks the widget that suits the same mode and kind, and two free functions convert between note
 * numbers and names.
 */
#include "model/document/objects/sequencer_parameter.h"

#include "common/interface_object.h"
#include "model/parameters/param_services.h"
#include "model/parameters/parameter_texts.h"
#include "platform/framework/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kv {

namespace {

constexpr std::array<const char*, 12> note_names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                    "F#", "G",  "G#", "A",  "A#", "B"};
// get_name indexes this table with the setting's kind, so the order here must follow the numeric
// values of the kinds.
constexpr std::array<const char*, 11> setting_names = {"BPM",     "StepNum", "StepCount", "Bar",
                                                       "Pattern", "Note",    "Velocity",  "Modulation",
                                                       "Mode",    "Beat",    "Slide"};
constexpr uint32_t row_on_colour = 0x1E1EFF;

// A number typed into a sequencer field, as an integer by truncation within the int range.
int truncated(float v) {
    // Only NaN differs from itself. It must be caught first, since clamp would let it through and
    // converting NaN to int is undefined.
    if (!(v == v)) return 0;
    // The upper limit is the largest float below 2^31. INT_MAX itself would round up to 2^31 as a
    // float, which no longer fits an int.
    return static_cast<int>(std::clamp(v, static_cast<float>(INT_MIN), 2147483520.0f));
}

} // namespace

std::string sequencer_note_text(int note) {
    // A negative number means no note. It has to leave here because its remainder could be
    // negative and would index outside the name table.
    if (note < 0) return "***";
    // Octaves count from 0 at note 0: 61 gives 61 % 12 = 1 and 61 / 12 = 5, so "C#5".
    return std::string(note_names[static_cast<size_t>(note % 12)]) + std::to_string(note / 12);
}

// The inverse of sequencer_note_text: "C#5" is 0 + 1 + 12 * 5 = 61. Text that doesn't start with a
// letter from A to G, "***" included, gives -1, so an absent note survives the round trip.
int sequencer_note_from_text(const std::string& text) {
    if (text.empty()) return -1;
    int semitone = 0;
    switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case 'C':
        semitone = 0;
        break;
    case 'D':
        semitone = 2;
        break;
    case 'E':
        semitone = 4;
        break;
    case 'F':
        semitone = 5;
        break;
    case 'G':
        semitone = 7;
        break;
    case 'A':
        semitone = 9;
        break;
    case 'B':
        semitone = 11;
        break;
    default:
        return -1;
    }
    size_t rest = 1;
    if (text.size() > 1 && text[1] == '#') {
        ++semitone;
        rest = 2;
    }
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise be taken
    // for this call's result. Without digits it returns 0, so "D" alone is note 2.
    errno = 0;
    const long octave = std::strtol(text.c_str() + rest, nullptr, 10);
    // Huge octaves are settled before the multiplication below, which could overflow. On ERANGE
    // strtol returns the limit with the right sign, so the sign still chooses between 127 and -1.
    if (errno == ERANGE || octave > 1000 || octave < -1000) return octave > 0 ? 127 : -1;
    const long note = semitone + 12 * octave;
    // Results above the top note stay at 127: "C11" is 132 and becomes 127, while "C-1" is -12 and
    // becomes -1.
    if (note > 126) return 127;
    return note < 0 ? -1 : static_cast<int>(note);
}

// No genes: the genetic programmer leaves these values alone.
void parameter_sequencer::randomise_genes(gp_array& /*genes*/) {}

std::unique_ptr<gp_array> parameter_sequencer::create_gene_array(int /*length*/) {
    return nullptr;
}

float parameter_sequencer::get_normalised() {
    if (mode_ == drum_step) return sequencer_.IsStepOn(kind_) ? 1.0f : 0.0f;
    if (mode_ == drum_row) return sequencer_.GetSelectedRow() == kind_ ? 1.0f : 0.0f;
    // Tempo is passed in beats per minute, not scaled to 0..1; set_normalised takes it the same
    // way.
    if (is_setting(bpm)) return sequencer_.GetBpm();
    if (is_setting(beat)) return sequencer_.GetBeat();
    if (is_setting(slide)) return sequencer_.GetStepSlide() ? 1.0f : 0.0f;
    return 0.0f;
}

void parameter_sequencer::set_normalised(float x) {
    if (mode_ == drum_step) {
        sequencer_.SetStep(kind_, x > 0.5f);
    } else if (mode_ == drum_row) {
        // The value is ignored: any write selects this row, and a row stops reading as 1 once
        // another is selected.
        sequencer_.SelectRow(kind_);
    } else if (is_setting(bpm)) {
        sequencer_.SetBpm(x);
    } else if (is_setting(slide)) {
        sequencer_.SetStepSlide(x > 0.5f);
        // The reload follows the store so that the engine gets the new slide; set_value_text keeps
        // the same order for note, velocity and modulation.
        sequencer_.ReloadPatternInEngine();
    }
    notify_value_changed();
}

bool parameter_sequencer::is_editable() {
    if (mode_ != setting) return true;
    switch (kind_) {
    case step_num:
    case step_count:
    case note:
    case velocity:
    case modulation:
    case slide:
        // These fields belong to a pattern, so they lock while the pattern number is negative, as
        // with the -1 that the pattern field's range allows.
        return sequencer_.GetPattern() >= 0;
    case bar:
        return sequencer_.IsSongMode();
    default:
        return true;
    }
}

std::string parameter_sequencer::get_value_text() {
    if (mode_ != setting) return {};
    switch (kind_) {
    case bpm:
        return platform::format("%3.1f", static_cast<double>(sequencer_.GetBpm()));
    case step_num:
        return std::to_string(sequencer_.GetStepNum());
    case step_count:
        return std::to_string(sequencer_.GetStepCount());
    case bar:
        return std::to_string(sequencer_.GetBar());
    case pattern:
        return std::to_string(sequencer_.GetPattern());
    case note:
        return sequencer_note_text(sequencer_.GetStepNote());
    case velocity:
        return std::to_string(sequencer_.GetStepVelocity());
    case modulation:
        return std::to_string(sequencer_.GetStepModulation());
    case song_mode:
        // The digit is the position in the list from get_metadata_text: 0 is "Patt Mode", 1 is
        // "Song Mode".
        return sequencer_.IsSongMode() ? "1" : "0";
    case slide:
        return sequencer_.GetStepSlide() ? "1" : "0";
    default:
        return {};
    }
}

void parameter_sequencer::set_value_text(const std::string& text) {
    if (mode_ == setting) {
        // Parsed up front for the numeric fields; the note case reads the original text instead,
        // since a name like "C#5" is not a number.
        const float v = adapter_text_to_float(text);
        switch (kind_) {
        case bpm:
            sequencer_.SetBpm(v);
            break;
        case step_num:
            sequencer_.SetStepNum(truncated(v));
            break;
        case step_count:
            sequencer_.SetStepCount(truncated(v));
            break;
        case bar:
            sequencer_.SetBar(truncated(v));
            break;
        case pattern:
            sequencer_.SetPattern(truncated(v));
            break;
        case note:
            sequencer_.SetStepNote(sequencer_note_from_text(text));
            sequencer_.ReloadPatternInEngine();
            break;
        case velocity:
            sequencer_.SetStepVelocity(truncated(v));
            sequencer_.ReloadPatternInEngine();
            break;
        case modulation:
            sequencer_.SetStepModulation(truncated(v));
            sequencer_.ReloadPatternInEngine();
            break;
        case song_mode:
            sequencer_.SetSongMode(v > 0.5f);
            break;
        default:
            break;
        }
    }
    notify_value_changed();
}

std::string parameter_sequencer::get_name() {
    if (mode_ == drum_step) return "DB";
    if (mode_ == drum_row) return "BB";
    if (mode_ == setting && kind_ >= 0 && kind_ < static_cast<int>(setting_names.size()))
        return setting_names[static_cast<size_t>(kind_)];
    return {};
}

int parameter_sequencer::get_datatype() {
    if (mode_ != setting) return DT_DOUBLE;
    switch (kind_) {
    case step_num:
    case step_count:
    case bar:
    case pattern:
    case velocity:
    case modulation:
    case song_mode:
        return DT_ENUM;
    case note:
        return DT_TEXT;
    case beat:
    case slide:
        return DT_BOOL;
    default:
        return DT_DOUBLE;
    }
}

std::string parameter_sequencer::get_metadata_text() {
    if (mode_ != setting) return {};
    switch (kind_) {
    case step_num:
    case bar:
        return "range 0,99";
    case step_count:
        return "range 1,32";
    case pattern:
        return "range -1,99";
    case velocity:
    case modulation:
        return "range 0,127";
    case song_mode:
        return "Patt Mode,Song Mode";
    default:
        return {};
    }
}

CVisualOb* parameter_sequencer::create_panel_control() {
    PanelWidgetFactory* f = get_panel_widget_factory();
    if (f == nullptr) return nullptr;
    // Flags a widget as owned and hands it back, letting a null from the factory pass through.
    const auto owned = [f](CVisualOb* visual) {
        if (visual != nullptr) f->set_flags(visual, VISUAL_OWNED, true);
        return visual;
    };
    // An edit box with a spin button beside it, filling its cell's height.
    const auto spin_edit = [&](int width) {
        CVisualOb* edit = owned(f->make_edit(*this, 0, width));
        f->set_tab_index(edit, 1);
        CVisualOb* spin = owned(f->make_spin_button(*this, edit));
        CVisualOb* group = owned(f->make_group());
        f->set_flags(group, VISUAL_FILL_HEIGHT, true);
        f->add_group_item(group, edit, 0, 0);
        f->add_group_item(group, spin, 0, 1);
        return group;
    };

    if (mode_ == drum_step) return owned(f->make_bitmap_control(*this, "button", true));
    if (mode_ == drum_row)
        return owned(f->make_text_button(*this, sequencer_.GetRowLabel(kind_), row_on_colour, 0));
    // Both drum modes have returned by now, so any other mode that isn't a setting gets the base
    // class's widget.
    if (mode_ != setting) return generic_parameter::create_panel_control();
    switch (kind_) {
    case bpm:
        // Room for the fastest tempo, "300.0", whatever the field shows when it is built.
        return owned(f->make_edit(*this, 0, 6));
    case step_count:
    case note:
    case velocity:
    case modulation:
        return owned(f->make_edit(*this, 0, 3));
    case step_num:
    case bar:
        return spin_edit(2);
    case pattern:
        return spin_edit(3);
    case song_mode:
        return owned(f->make_combobox(*this, 8));
    case beat: {
        CVisualOb* led = owned(f->make_bitmap_control(*this, "led", false));
        // The beat can only be watched: set_normalised has no branch that writes it.
        f->set_flags(led, VISUAL_READ_ONLY, true);
        return led;
    }
    case slide:
        return owned(f->make_bitmap_control(*this, "button_sm", true));
    default:
        return nullptr;
    }
}

} // namespace kv

#pragma once
// The settings of the pattern sequencer modules as parameters, so that their panels, the
// property pane and automation reach them like any other value: a drum grid cell, a drum row
// selection, and the sequencer values (tempo, steps, bar, pattern, the current step's note,
// velocity, modulation and slide, the mode and the beat light). The sequencer owns them and
// answers their questions through pattern_sequencer_access.
//
// GUI thread only.

#include "model/parameters/generic_parameter.h"

#include <string>

namespace kv {

// What the parameters ask of a sequencer module. The step values refer to the current step of
// the current pattern; a drum sequencer has a grid, a step sequencer has steps.
class pattern_sequencer_access {
  public:
    virtual ~pattern_sequencer_access() = default;
    virtual float GetBpm() = 0;
    virtual void SetBpm(float bpm) = 0;
    virtual float GetBeat() = 0;
    virtual int GetStepNum() = 0;
    virtual void SetStepNum(int step) = 0;
    virtual int GetStepCount() = 0;
    virtual void SetStepCount(int count) = 0;
    virtual int GetBar() = 0;
    virtual void SetBar(int bar) = 0;
    // The current pattern; negative when none is selected.
    virtual int GetPattern() = 0;
    virtual void SetPattern(int pattern) = 0;
    virtual bool IsSongMode() = 0;
    virtual void SetSongMode(bool on) = 0;
    // Fields of the current step; the setters only store (ReloadPatternInEngine follows).
    virtual int GetStepNote() = 0;
    virtual void SetStepNote(int note) = 0;
    virtual int GetStepVelocity() = 0;
    virtual void SetStepVelocity(int velocity) = 0;
    virtual int GetStepModulation() = 0;
    virtual void SetStepModulation(int modulation) = 0;
    virtual bool GetStepSlide() = 0;
    virtual void SetStepSlide(bool slide) = 0;
    virtual void ReloadPatternInEngine() = 0;
    // The drum grid of the current row.
    virtual bool IsStepOn(int step) = 0;
    virtual void SetStep(int step, bool on) = 0;
    virtual int GetSelectedRow() = 0;
    virtual void SelectRow(int row) = 0;
    virtual std::string GetRowLabel(int row) = 0;
};

class parameter_sequencer final : public generic_parameter {
  public:
    enum mode_t { drum_step = 0, drum_row = 1, setting = 2 };
    enum kind_t {
        bpm = 0,
        step_num = 1,
        step_count = 2,
        bar = 3,
        pattern = 4,
        note = 5,
        velocity = 6,
        modulation = 7,
        song_mode = 8,
        beat = 9,
        slide = 10,
    };

    // A drum step or row parameter (kind: the step or the row).
    parameter_sequencer(pattern_sequencer_access& sequencer, int mode, int kind)
        : sequencer_(sequencer), mode_(mode), kind_(kind) {}
    // A sequencer setting.
    parameter_sequencer(pattern_sequencer_access& sequencer, int kind)
        : parameter_sequencer(sequencer, setting, kind) {}

    CVisualOb* create_panel_control() override;
    float get_normalised() override;
    void set_normalised(float x) override;
    std::string get_units_text() override { return {}; }
    void randomise_genes(gp_array& genes) override;
    std::unique_ptr<gp_array> create_gene_array(int length) override;
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override;
    std::string get_value_text() override;
    void set_value_text(const std::string& text) override;
    std::string get_name() override;
    void set_name(const std::string& /*name*/) override {}
    int get_datatype() override;
    std::string get_metadata_text() override;
    std::string get_hint() override { return get_name(); }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

  private:
    bool is_setting(int kind) const noexcept { return mode_ == setting && kind_ == kind; }

    pattern_sequencer_access& sequencer_;
    int mode_;
    int kind_;
};

// A step's note as the sequencer shows it: "***" for a rest, else the pitch class and octave
// ("C5" for 60).
std::string sequencer_note_text(int note);
// A note typed by the user: a letter A-G (either case), an optional "#", an octave number;
// above 126 gives 127, a negative result or no letter -1 (a rest).
int sequencer_note_from_text(const std::string& text);

} // namespace kv

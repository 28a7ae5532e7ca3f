#pragma once
// The document side of the pattern sequencers: "Drum Sequencer" (CDrumSeq, one bit per drum row
// per step) and "Step Sequencer" (CStepSeq2, one note, velocity, modulation and slide per step).
// Both keep 32 patterns of up to 32 steps, the tempo, the current pattern and a song table of 100
// positions in the document; their engine twin (ug_step_sequencer) only plays.
//
// Threads: everything runs on the GUI thread. The engine never reads these arrays: every edit
// builds each pattern's timed events here (BuildPatternEvents) and publishes them, with the song
// table, song mode and current pattern, as one immutable snapshot that the twin takes at its next
// pattern end. So an edit reaches the sound at the next pattern end, never half made.
//
// Ranges kept whatever is typed or read: step counts 1..32, song positions 0..99, velocity and
// modulation 0..127, notes -1 (a rest) ..127. A pattern number above 31 becomes 31; a negative
// one means no pattern is selected (steps are not edited and the twin plays one silent step).

#include "editors/control.h"
#include "model/document/objects/sequencer_parameter.h"
#include "modules/control/step_sequencer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class CPattSeq : public CControl, public pattern_sequencer_access {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr int32_t pattern_count = 32;
    static constexpr int32_t max_steps = 32;
    static constexpr int32_t song_length = 100;
    static constexpr int32_t ticks_per_step = 6;
    enum : uint8_t { step_kind = 0, drum_kind = 1 };

    explicit CPattSeq(Module_Info* record = nullptr, uint8_t kind = step_kind);

    // --- document object ---
    // The sequencer's block after the control's: tempo, song mode, the song table, the current
    // pattern (revisions 25 and above), then the subclass's patterns. A damaged block throws the
    // archive's error and changes nothing.
    void Serialize(platform::Archive& ar) override;
    // The sequencer's own part of that block, read by the given revision.
    void SerializeSequence(platform::Archive& ar, int revision);
    // In song mode the song restarts from position 0; the twin gets the patterns and tempo.
    std::unique_ptr<engine_module> CreateDspObject() override;
    // The panel view shows the sequencer panel (made by the panels' maker); other views the
    // module's usual visuals.
    CVisualOb* CreateVisual(int view_kind) override;
    // The panel's place and size on the front panel. The control's stored panel rectangle is
    // where it starts and what a loaded document brings.
    // A sequencer panel has no title label.
    void BuildVisual(CVisualOb* visual) override;
    // A sequencer never sends its value as a control does.
    void SendValueToEngine() override {}
    void OnProgramChange(int) override {}
    // The twin's beat light and, in song mode, its song position.
    void Refresh() override;
    // A MIDI wire carries no range or value over, and losing it resets nothing.
    void OnWireAdded(CLine2*) override {}
    void RemovePlugIfUnconnected(CPlug2* plug) override;

    // --- sequencer operations ---
    virtual void OnSequenceChanged();
    virtual void OnPatternSwitched(bool switched);
    // Copies a pattern (steps and step count) over first..last; nothing when last < first or an
    // index lies outside 0..31. Nothing is notified, nor the twin told.
    virtual void CopyPattern(int source, int first, int last);
    // Hands every pattern, the song and the tempo to the twin (the argument is not used).
    virtual void ReloadPatternInEngine(int pattern);
    // The pattern's events on channel 1, appended to `out`, and its length in ticks; a negative
    // or unknown pattern gives one silent step.
    virtual void BuildPatternEvents(int pattern, sequencer_pattern& out) const;
    virtual void ResetPattern(bool notify);

    // pattern_sequencer_access
    float GetBpm() override { return bpm_; }
    // Held at 1..300, the tempi the engine plays.
    void SetBpm(float bpm) override;
    float GetBeat() override { return beat_; }
    int GetStepNum() override { return 0; }
    void SetStepNum(int) override {}
    int GetStepCount() override;
    void SetStepCount(int count) override;
    int GetBar() override { return bar_; }
    void SetBar(int bar) override;
    int GetPattern() override { return current_pattern_; }
    void SetPattern(int pattern) override;
    bool IsSongMode() override { return song_mode_; }
    void SetSongMode(bool on) override;
    int GetStepNote() override { return -1; }
    void SetStepNote(int) override {}
    int GetStepVelocity() override { return 0; }
    void SetStepVelocity(int) override {}
    int GetStepModulation() override { return 0; }
    void SetStepModulation(int) override {}
    bool GetStepSlide() override { return false; }
    void SetStepSlide(bool) override {}
    void ReloadPatternInEngine() override { ReloadPatternInEngine(current_pattern_); }
    bool IsStepOn(int) override { return false; }
    void SetStep(int, bool) override {}
    int GetSelectedRow() override { return -1; }
    void SelectRow(int) override {}
    std::string GetRowLabel(int) override { return {}; }
    // The "Copy" button: the pattern copy dialog, through the hook the shell installs.
    void ShowPatternCopyDialog();

    uint8_t GetKind() const noexcept { return kind_; }
    int32_t GetPatternStepCount(int pattern) const noexcept;
    int32_t GetSongEntry(int position) const noexcept;
    void SetSongEntry(int position, int pattern);
    // The sequencer's parameter of that name (not the drum "DB"/"BB" ones), or null.
    parameter_sequencer* Param(const std::string& name);
    // Snapshots handed to the twin so far (for tests of what reaches the engine).
    int32_t GetPublishCount() const noexcept { return publish_count_; }

  protected:
    static int32_t clamp_steps(int32_t n) noexcept;
    // Subclass blocks: their patterns, each with its step count.
    virtual void SerializePatterns(platform::Archive& /*ar*/, int /*revision*/) {}
    void NotifyParam(const char* name);
    void NotifyParamRange(const char* name);
    // Adds the common parameters ("BPM" ... "Beat"), in order.
    void AddSequencerParameters();
    void AddSettingParameter(int kind);
    // Marks the document modified for an edit that changes what a save writes; the pattern
    // switches that follow the playing twin (or the engine's start) are not edits.
    void MarkEdited();
    std::array<int32_t, pattern_count> step_counts_{};
    int32_t current_pattern_ = 0;

  private:
    int32_t bar_ = 0;
    bool song_mode_ = false;
    float bpm_ = 120.0f;
    std::array<int32_t, song_length> song_{};
    uint8_t kind_;
    float beat_ = 0.0f;
    int32_t publish_count_ = 0;
    bool following_twin_ = false;
    std::vector<parameter_sequencer*> params_; // owned by the module's parameter list
};

class CDrumSeq final : public CPattSeq {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr int32_t row_count = 17;
    static constexpr uint32_t accent_bit = 1;
    // The default pattern's 16 step words: kick on 0, 4, 8, 12, snare with the kicks on 4 and 12,
    // open hi-hat on 2, 6, 10, 14.
    static const std::array<uint32_t, 16> default_pattern;

    explicit CDrumSeq(Module_Info* record = nullptr);

    void OnSequenceChanged() override;
    void OnPatternSwitched(bool switched) override;
    void CopyPattern(int source, int first, int last) override;
    void BuildPatternEvents(int pattern, sequencer_pattern& out) const override;
    void ResetPattern(bool notify) override;
    bool IsStepOn(int step) override;
    void SetStep(int step, bool on) override;
    int GetSelectedRow() override { return selected_row_; }
    void SelectRow(int row) override;
    std::string GetRowLabel(int row) override;
    uint32_t GetStepWord(int pattern, int step) const noexcept;
    int32_t GetRowNote(int row) const noexcept;

  protected:
    void SerializePatterns(platform::Archive& ar, int revision) override;

  private:
    int32_t selected_row_ = 1;
    std::array<std::array<uint32_t, max_steps>, pattern_count> steps_{};
    std::array<uint16_t, max_steps> notes_{};
};

struct sequencer_step {
    int32_t note = 48; // negative: a rest
    int32_t velocity = 100;
    int32_t reserved = 1; // stored, used nowhere
    int32_t modulation = 0;
    bool slide = false;
    bool operator==(const sequencer_step&) const = default;
};

class CStepSeq2 final : public CPattSeq {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit CStepSeq2(Module_Info* record = nullptr);

    void OnSequenceChanged() override;
    void OnPatternSwitched(bool switched) override;
    void CopyPattern(int source, int first, int last) override;
    // A last step that slides ends its note 5 ticks into that step, as an unslid step would:
    // the pattern keeps its 6-ticks-a-step length and nothing of it reaches into the next pass,
    // where it could cut the same note played again.
    void BuildPatternEvents(int pattern, sequencer_pattern& out) const override;
    void ResetPattern(bool notify) override;
    void SetStepCount(int count) override;
    int GetStepNum() override { return current_step_; }
    void SetStepNum(int step) override;
    int GetStepNote() override;
    void SetStepNote(int note) override;
    int GetStepVelocity() override;
    void SetStepVelocity(int velocity) override;
    int GetStepModulation() override;
    void SetStepModulation(int modulation) override;
    bool GetStepSlide() override;
    void SetStepSlide(bool slide) override;
    const sequencer_step& GetStep(int pattern, int step) const noexcept;
    // Takes over a pattern read from an obsolete step sequencer (slide off).
    void TakePattern(int pattern, const std::vector<sequencer_step>& steps);

  protected:
    void SerializePatterns(platform::Archive& ar, int revision) override;

  private:
    sequencer_step* CurrentStep() noexcept;
    template <class T>
    void EditStep(T& field, T value) {
        if (field == value) return;
        field = value;
        MarkEdited();
    }
    int32_t current_step_ = 0;
    std::array<std::array<sequencer_step, max_steps>, pattern_count> steps_{};
};

// The obsolete step sequencer, kept only to read old documents: after loading it puts a "Step
// Sequencer" with its wires, patterns and song table in its place and deletes itself.
class CStepSeq final : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit CStepSeq(Module_Info* record = nullptr);
    void Serialize(platform::Archive& ar) override;
    // Its own part of the block (after the module's), read by the given revision.
    void ReadBlock(platform::Archive& ar, int revision);
    void UpgradeAfterLoad(int file_version) override;
    size_t GetPatternCount() const noexcept { return patterns_.size(); }

  private:
    std::vector<std::vector<sequencer_step>> patterns_;
    std::array<int32_t, CPattSeq::song_length> song_{};
};

// Makes the front-panel visual of a sequencer; the panels put it in the services record (none: no
// panel visual).
class sequencer_panel_maker {
  public:
    virtual ~sequencer_panel_maker() = default;
    // A new, unopened panel that the caller owns.
    virtual CVisualOb* MakePanel(CPattSeq& sequencer, uint8_t kind) = 0;
    virtual bool IsPanel(CVisualOb* visual) = 0;
};

// Gives the "Drum Sequencer" and "Step Sequencer" rows their document modules and lets documents
// holding old step sequencers be read.
void register_pattern_sequencers(ModuleFactory& catalogue);

} // namespace kv

/*
 * Holds patterns of steps and compiles them into timed MIDI events for the engine. Edits change
 * the steps or settings and then call ReloadPatternInEngine, which builds all patterns anew and
 * publishes one complete snapshot to the twin. The base class owns tempo, song table, step counts
 * and selection; CDrumSeq and CStepSeq2 add their steps and override BuildPatternEvents and
 * SerializePatterns. In the other direction, Refresh takes the beat and song position from the
 * twin, with following_twin_ set so that playback doesn't count as an edit. CStepSeq only reads
 * its old block and then replaces itself with a CStepSeq2.
 */
#include "editors/pattern_sequencer.h"

#include "editors/editor_services.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/container_base.h"
#include "platform/framework/archive.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace kv {

KV_IMPLEMENT_SERIAL(CPattSeq, CControl, 1);
KV_IMPLEMENT_SERIAL(CDrumSeq, CPattSeq, 1);
KV_IMPLEMENT_SERIAL(CStepSeq2, CPattSeq, 1);
KV_IMPLEMENT_SERIAL(CStepSeq, CUG, 1);

namespace {
// Sequencer blocks by the revision that changed them (the first written the newer way).
constexpr int32_t rev_step_extra_word = 14;  // that revision alone stores one more word per step
constexpr int32_t rev_no_leading_bytes = 18; // before, 16 unused bytes led the sequence
constexpr int32_t rev_step_slide = 23;
constexpr int32_t rev_current_pattern = 25;

// The tempo the engine can play; a typed, automated or stored one is held there where it enters,
// so that the field shows what is heard (NaN plays as the slowest).
float held_bpm(float bpm) {
    // Written as a negated test because NaN fails the >= and so lands here too. A tempo of 0.5
    // also gives 1, and 500 gives 300 below.
    if (!(bpm >= 1.0f)) return 1.0f;
    return std::min(bpm, 300.0f);
}
} // namespace

namespace {

// The index in the table is also the bit in a step word and the place in CDrumSeq's row notes, so
// reordering the rows would change what saved patterns play. BD is row 1, so a step word of 0x2
// plays note 35.
struct drum_row {
    const char* label;
    uint16_t note;
};
// Row 0 is the accent bit and plays no note.
constexpr std::array<drum_row, CDrumSeq::row_count> drum_rows = {{{"AC", 0},
                                                                  {"BD", 35},
                                                                  {"SD", 38},
                                                                  {"LT", 45},
                                                                  {"MT", 47},
                                                                  {"HT", 50},
                                                                  {"RS", 37},
                                                                  {"CP", 39},
                                                                  {"CB", 56},
                                                                  {"CR", 49},
                                                                  {"RD", 51},
                                                                  {"CH", 42},
                                                                  {"OH", 46},
                                                                  {"HC", 62},
                                                                  {"LC", 64},
                                                                  {"TB", 54},
                                                                  {"CL", 75}}};

constexpr int32_t seq_status_note_on = 0x90;
constexpr int32_t seq_status_note_off = 0x80;
constexpr int32_t seq_status_controller = 0xB0;
constexpr int32_t accent_velocity = 110;
constexpr int32_t plain_velocity = 90;

int32_t midi_word(int32_t status, int32_t data1, int32_t data2) {
    // The status is the low byte, followed by two data bytes, each masked to 7 bits so that it
    // can't spill into its neighbour. Note 35 struck at velocity 90 gives 0x90 | 0x2300 | 0x5A0000
    // = 0x5A2390.
    return status | ((data1 & 0x7F) << 8) | ((data2 & 0x7F) << 16);
}

int32_t seven_bits(int32_t v) {
    return std::clamp(v, 0, 127);
}

// Appends an event `at` ticks into the pattern, `last` being the time of the previous one.
void append_event(sequencer_pattern& out, int32_t at, int32_t& last, int32_t midi) {
    // Events store the distance from the one before: an event at tick 1 after one at tick 0 stores
    // 1, and a second one at tick 1 stores 0. Callers must append in time order, or the distance
    // turns negative.
    out.events.push_back({at - last, 0, midi});
    last = at;
}

bool valid_pattern(int p) {
    return p >= 0 && p < CPattSeq::pattern_count;
}

// Reads a stored step count and its items: all n are read (so the block stays in step), at most
// 32 kept, and the count clamped to 1..32.
template <class ReadItem>
int32_t read_counted(platform::Archive& ar, size_t item_size, ReadItem&& read_item) {
    const int32_t n = ar.ReadInt32();
    // A negative count reads no items. A stored 40 reads 40 items and returns 32; a stored 0 reads
    // none and returns 1. read_item is also called with indexes past 31 and has to drop those
    // itself.
    const int32_t items = std::max(n, 0);
    // The byte total is formed in 64 bits, so a huge stored count can't wrap round to a small one
    // before it is checked.
    ar.CheckAvailable(static_cast<uint64_t>(items) * item_size);
    for (int32_t i = 0; i < items; ++i) read_item(i);
    return std::clamp(n, 1, CPattSeq::max_steps);
}

} // namespace

// --- CPattSeq ------------------------------------------------------------------------------------

CPattSeq::CPattSeq(Module_Info* record, uint8_t kind) : CControl(record), kind_(kind) {
    // An entry of -1 means no pattern at that bar. Bar 0 plays pattern 1, which the derived
    // constructors also select.
    song_.fill(-1);
    song_[0] = 1;
    step_counts_.fill(16);
}

int32_t CPattSeq::clamp_steps(int32_t n) noexcept {
    return std::clamp(n, 1, max_steps);
}

void CPattSeq::AddSequencerParameters() {
    for (int kind : {parameter_sequencer::bpm, parameter_sequencer::step_count, parameter_sequencer::bar,
                     parameter_sequencer::pattern, parameter_sequencer::song_mode, parameter_sequencer::beat})
        AddSettingParameter(kind);
}

void CPattSeq::AddSettingParameter(int kind) {
    auto p = std::make_unique<parameter_sequencer>(*this, kind);
    // params_ keeps a plain pointer for lookup by name, taken before AddOwnParameter receives the
    // ownership. Parameters passed to AddOwnParameter directly, as CDrumSeq's steps and rows are,
    // can't be found through Param.
    params_.push_back(p.get());
    AddOwnParameter(std::move(p));
}

parameter_sequencer* CPattSeq::Param(const std::string& name) {
    for (parameter_sequencer* p : params_)
        if (p->get_name() == name) return p;
    return nullptr;
}

void CPattSeq::NotifyParam(const char* name) {
    if (parameter_sequencer* p = Param(name)) p->notify_value_changed();
}

void CPattSeq::NotifyParamRange(const char* name) {
    if (parameter_sequencer* p = Param(name)) p->notify_range_changed();
}

int32_t CPattSeq::GetPatternStepCount(int pattern) const noexcept {
    // A count of 0 stands for no pattern; a valid pattern has at least 1 step, since the code that
    // sets counts clamps them.
    return valid_pattern(pattern) ? step_counts_[static_cast<size_t>(pattern)] : 0;
}

int32_t CPattSeq::GetSongEntry(int position) const noexcept {
    return position >= 0 && position < song_length ? song_[static_cast<size_t>(position)] : -1;
}

void CPattSeq::SetSongEntry(int position, int pattern) {
    if (position < 0 || position >= song_length) return;
    int32_t& entry = song_[static_cast<size_t>(position)];
    const int32_t before = entry;
    entry = std::min(pattern, pattern_count - 1);
    ReloadPatternInEngine(current_pattern_);
    if (entry != before) MarkEdited();
}

void CPattSeq::MarkEdited() {
    // Refresh and CreateDspObject set the flag while the shown bar follows the engine, so that
    // mere playback leaves the document unmodified.
    if (!following_twin_) SetModified();
}

void CPattSeq::RemovePlugIfUnconnected(CPlug2* plug) {
    // Past the control's reset of range, values and "Ignore Program Change", which a sequencer's
    // MIDI wire never set.
    CUG::RemovePlugIfUnconnected(plug); // NOLINT(bugprone-parent-virtual-call)
}

int CPattSeq::GetStepCount() {
    return GetPatternStepCount(current_pattern_);
}

void CPattSeq::SetBpm(float bpm) {
    bpm = held_bpm(bpm);
    // Bit for bit, as a save writes it.
    if (std::bit_cast<uint32_t>(bpm) != std::bit_cast<uint32_t>(bpm_)) MarkEdited();
    bpm_ = bpm;
    OnSequenceChanged();
    ReloadPatternInEngine(current_pattern_);
}

void CPattSeq::SetPattern(int pattern) {
    if (pattern == current_pattern_) return;
    pattern = std::min(pattern, pattern_count - 1);
    const int32_t old_count = GetPatternStepCount(current_pattern_);
    // True only when the selection goes from or to no pattern, which a negative number means: from
    // 1 to 2 it is false, from -1 to 3 true. Like old_count, it has to be worked out before
    // current_pattern_ is overwritten.
    const bool switched = pattern < 0 || current_pattern_ < 0;
    current_pattern_ = pattern;
    MarkEdited();
    // In song mode the number goes into the song table at the bar shown; the twin meets it when
    // its song position gets there. Either way the twin needs the new state.
    if (song_mode_) song_[static_cast<size_t>(bar_)] = pattern;
    ReloadPatternInEngine(pattern);
    NotifyParam("Pattern");
    if (GetPatternStepCount(pattern) != old_count) NotifyParam("StepCount");
    OnPatternSwitched(switched);
}

void CPattSeq::SetBar(int bar) {
    if (bar == bar_) return;
    // bar_ has to move before SetPattern runs: in song mode SetPattern writes the pattern into the
    // song at bar_, which here puts the entry back onto itself. With the old bar still set, it
    // would overwrite that bar's entry.
    bar_ = std::clamp(bar, 0, song_length - 1);
    SetPattern(song_[static_cast<size_t>(bar_)]);
    // SetPattern returns at once when both bars hold the same pattern, so the derived classes get
    // to announce the new bar from here.
    OnSequenceChanged();
}

void CPattSeq::SetSongMode(bool on) {
    if (on != song_mode_) MarkEdited();
    song_mode_ = on;
    NotifyParamRange("Bar");
    ReloadPatternInEngine(current_pattern_);
}

void CPattSeq::SetStepCount(int count) {
    if (!valid_pattern(current_pattern_)) return;
    int32_t& steps = step_counts_[static_cast<size_t>(current_pattern_)];
    // Compared before the assignment because steps refers to the stored count itself. A count of
    // 40 becomes 32, and 0 becomes 1.
    if (clamp_steps(count) != steps) MarkEdited();
    steps = clamp_steps(count);
    NotifyParam("StepCount");
    ReloadPatternInEngine(current_pattern_);
}

void CPattSeq::OnSequenceChanged() {}

void CPattSeq::OnPatternSwitched(bool switched) {
    if (!switched) return;
    NotifyParamRange("StepCount");
    NotifyParam("StepCount");
}

void CPattSeq::CopyPattern(int source, int first, int last) {
    // first and last are both included, and one invalid number refuses the whole copy. The base
    // copies only the step counts; the overrides add the steps and reload the engine.
    if (last < first || !valid_pattern(source) || !valid_pattern(first) || !valid_pattern(last)) return;
    for (int i = first; i <= last; ++i)
        step_counts_[static_cast<size_t>(i)] = step_counts_[static_cast<size_t>(source)];
    MarkEdited();
}

void CPattSeq::ResetPattern(bool) {
    if (!valid_pattern(current_pattern_)) return;
    SetStepCount(16);
    // SetStepCount marks an edit only when the count differs, but the overrides go on to clear the
    // steps as well.
    MarkEdited();
}

void CPattSeq::BuildPatternEvents(int, sequencer_pattern& out) const {
    // A pattern with nothing to play still lasts one step.
    out.length_ticks = ticks_per_step;
}

// The argument isn't used: each call rebuilds all patterns, so the twin gets a song, tempo and
// events that belong together.
void CPattSeq::ReloadPatternInEngine(int) {
    auto* twin = dynamic_cast<ug_step_sequencer*>(GetDspObject());
    // Without a twin there is nobody to tell; CreateDspObject publishes the state once one exists.
    if (twin == nullptr) return;
    auto snapshot = std::make_unique<sequencer_snapshot>();
    snapshot->patterns.resize(pattern_count);
    for (int p = 0; p < pattern_count; ++p) BuildPatternEvents(p, snapshot->patterns[static_cast<size_t>(p)]);
    snapshot->song_mode = song_mode_;
    std::copy(song_.begin(), song_.end(), snapshot->song.begin());
    snapshot->current_pattern = current_pattern_;
    snapshot->bpm = static_cast<double>(bpm_);
    twin->collect();
    // The snapshot passes to the twin here. Later edits build a fresh one instead of changing what
    // has been handed over.
    twin->publish(std::move(snapshot));
    ++publish_count_;
}

CVisualOb* CPattSeq::CreateVisual(int view_kind) {
    // The panel is the sequencer's own; other views show the module as any control would.
    if (view_kind != VIEW_PANEL) return CControl::CreateVisual(view_kind);
    sequencer_panel_maker* maker = program_editor_services().sequencer_panels;
    return maker != nullptr ? maker->MakePanel(*this, kind_) : nullptr;
}

void CPattSeq::BuildVisual(CVisualOb* visual) {
    sequencer_panel_maker* maker = program_editor_services().sequencer_panels;
    if (maker == nullptr || !maker->IsPanel(visual)) CControl::BuildVisual(visual);
}

void CPattSeq::ShowPatternCopyDialog() {
    if (const pattern_copy_hook copy = program_editor_services().pattern_copy) copy(*this);
}

void CPattSeq::Refresh() {
    auto* twin = dynamic_cast<ug_step_sequencer*>(GetDspObject());
    if (twin == nullptr) return;
    twin->collect();
    beat_ = static_cast<float>(twin->beat_level()) * 0.01f;
    NotifyParam("Beat");
    if (!song_mode_) return;
    // SetBar runs the same path as a user's choice, including the MarkEdited in SetPattern, which
    // the flag silences. While the bar is unchanged SetBar returns at once.
    following_twin_ = true;
    SetBar(twin->song_position());
    following_twin_ = false;
}

std::unique_ptr<engine_module> CPattSeq::CreateDspObject() {
    std::unique_ptr<engine_module> twin = CControl::CreateDspObject();
    if (!twin) return twin;
    // A snapshot carries no song position, so for a new twin in song mode the shown bar goes back
    // to 0. The flag keeps this from counting as an edit.
    if (song_mode_ && bar_ != 0) {
        following_twin_ = true;
        bar_ = 0;
        SetPattern(song_[0]);
        OnSequenceChanged();
        following_twin_ = false;
    }
    // Changes made while there was no twin were published nowhere; this call hands over the whole
    // state.
    ReloadPatternInEngine(current_pattern_);
    return twin;
}

void CPattSeq::Serialize(platform::Archive& ar) {
    CControl::Serialize(ar);
    SerializeSequence(ar, ar.IsStoring() ? current_file_version : FileVersion(ar));
}

void CPattSeq::SerializeSequence(platform::Archive& ar, int revision) {
    if (ar.IsStoring()) {
        // The reading half below takes the same values in the same order, so a new field needs a
        // place in both and a revision to tell it by.
        ar.WriteInt32(pattern_count);
        ar.WriteFloat(bpm_);
        ar.WriteInt32(song_mode_ ? 1 : 0);
        ar.WriteInt32(song_length);
        for (int32_t entry : song_) ar.WriteInt32(entry);
        ar.WriteInt32(current_pattern_);
        SerializePatterns(ar, current_file_version);
        return;
    }
    if (revision < rev_no_leading_bytes) {
        uint8_t dropped[16];
        ar.ReadBytes(dropped, sizeof dropped);
    }
    (void)ar.ReadInt32(); // the pattern count: always 32
    const float bpm = held_bpm(ar.ReadFloat());
    const bool song_mode = ar.ReadInt32() != 0;
    std::array<int32_t, song_length> song = song_;
    // A negative length reads as an empty song. Positions the file doesn't cover keep the values
    // that song was copied with.
    const int32_t n = std::max(ar.ReadInt32(), 0);
    ar.CheckAvailable(static_cast<uint64_t>(n) * 4);
    // A longer song is read whole and cut to the positions kept.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t entry = ar.ReadInt32();
        if (i < song_length) song[static_cast<size_t>(i)] = std::min(entry, pattern_count - 1);
    }
    int32_t current = current_pattern_;
    if (revision >= rev_current_pattern) current = std::min(ar.ReadInt32(), pattern_count - 1);
    SerializePatterns(ar, revision); // reads into its own arrays only when the whole block is sound
    // The steps are in place by now and these assignments can't fail, so a read that breaks off
    // earlier with an exception leaves the sequence as it was.
    bpm_ = bpm;
    song_mode_ = song_mode;
    song_ = song;
    current_pattern_ = current;
}

// --- CDrumSeq ------------------------------------------------------------------------------------

const std::array<uint32_t, 16> CDrumSeq::default_pattern = {0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0,
                                                            0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0};

CDrumSeq::CDrumSeq(Module_Info* record) : CPattSeq(record, drum_kind) {
    // Each pattern starts with the same 16 words: 0x2 is BD alone, 0x6 is BD with SD, and 0x1000
    // is bit 12, OH.
    for (auto& pattern : steps_) std::copy(default_pattern.begin(), default_pattern.end(), pattern.begin());
    for (size_t r = 0; r < drum_rows.size(); ++r) notes_[r] = drum_rows[r].note;
    current_pattern_ = 1;
    AddSequencerParameters();
    for (int s = 0; s < 16; ++s)
        AddOwnParameter(std::make_unique<parameter_sequencer>(*this, parameter_sequencer::drum_step, s));
    for (int r = 0; r < row_count; ++r)
        AddOwnParameter(std::make_unique<parameter_sequencer>(*this, parameter_sequencer::drum_row, r));
}

uint32_t CDrumSeq::GetStepWord(int pattern, int step) const noexcept {
    if (!valid_pattern(pattern) || step < 0 || step >= max_steps) return 0;
    return steps_[static_cast<size_t>(pattern)][static_cast<size_t>(step)];
}

int32_t CDrumSeq::GetRowNote(int row) const noexcept {
    return row >= 0 && row < max_steps ? notes_[static_cast<size_t>(row)] : 0;
}

std::string CDrumSeq::GetRowLabel(int row) {
    return row >= 0 && row < row_count ? drum_rows[static_cast<size_t>(row)].label : "";
}

bool CDrumSeq::IsStepOn(int step) {
    // Row r is bit r of the step word. With row 2 selected, 0x6 shifted right by 2 is 1, so the
    // step is on; with row 3 it is 0, so the step is off.
    return (GetStepWord(current_pattern_, step) >> (static_cast<uint32_t>(selected_row_) % 32u) & 1u) != 0;
}

void CDrumSeq::SetStep(int step, bool on) {
    // Steps from the pattern's count up to max_steps may be set too. They are kept in memory, but
    // BuildPatternEvents and SerializePatterns stop at the count.
    if (!valid_pattern(current_pattern_) || step < 0 || step >= max_steps) return;
    uint32_t& word = steps_[static_cast<size_t>(current_pattern_)][static_cast<size_t>(step)];
    const uint32_t bit = 1u << (static_cast<uint32_t>(selected_row_) % 32u);
    word = on ? (word | bit) : (word & ~bit);
    ReloadPatternInEngine(current_pattern_);
    MarkEdited();
}

void CDrumSeq::SelectRow(int row) {
    selected_row_ = std::clamp(row, 0, row_count - 1);
    MarkEdited();
    OnSequenceChanged();
    ReloadPatternInEngine(current_pattern_);
}

void CDrumSeq::OnSequenceChanged() {
    NotifyParam("Bar");
    // This walk goes through the full parameter iterator and announces each match, whereas Param
    // looks only in params_ and stops at the first one.
    auto it = GetParameterIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
        generic_parameter* p = it->CurrentItem();
        const std::string name = p->get_name();
        if (name == "DB" || name == "BB") p->notify_value_changed();
    }
}

void CDrumSeq::OnPatternSwitched(bool switched) {
    CPattSeq::OnPatternSwitched(switched);
    // Selecting the row already selected leaves it as it is, but announces the parameters and
    // reloads the engine for the new pattern.
    SelectRow(selected_row_);
}

void CDrumSeq::CopyPattern(int source, int first, int last) {
    if (last < first || !valid_pattern(source) || !valid_pattern(first) || !valid_pattern(last)) return;
    CPattSeq::CopyPattern(source, first, last);
    for (int i = first; i <= last; ++i) steps_[static_cast<size_t>(i)] = steps_[static_cast<size_t>(source)];
    ReloadPatternInEngine(current_pattern_);
}

void CDrumSeq::ResetPattern(bool notify) {
    CPattSeq::ResetPattern(notify);
    // Clears all the words of the pattern, not just the counted ones, so raising the count later
    // brings back no old hits.
    if (valid_pattern(current_pattern_)) steps_[static_cast<size_t>(current_pattern_)].fill(0);
    if (notify) OnSequenceChanged();
    ReloadPatternInEngine(current_pattern_);
}

void CDrumSeq::BuildPatternEvents(int pattern, sequencer_pattern& out) const {
    const int32_t n = GetPatternStepCount(pattern);
    if (n <= 0) {
        out.length_ticks = ticks_per_step;
        return;
    }
    const auto& words = steps_[static_cast<size_t>(pattern)];
    int32_t last = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t w = words[static_cast<size_t>(i)];
        const int32_t t = i * ticks_per_step;
        const int32_t velocity = (w & accent_bit) != 0 ? accent_velocity : plain_velocity;
        // Row 0 is skipped, as it only sets the velocity. All note-ons of a step are appended
        // before its note-offs, which come one tick later, because append_event needs times that
        // never go back. For the word 0x6 at step 0 that gives 35 on at distance 0, 38 on at 0, 35
        // off at 1 and 38 off at 0.
        for (int r = 1; r < row_count; ++r)
            if ((w >> r & 1u) != 0)
                append_event(out, t, last,
                             midi_word(seq_status_note_on, notes_[static_cast<size_t>(r)], velocity));
        for (int r = 1; r < row_count; ++r)
            if ((w >> r & 1u) != 0)
                append_event(out, t + 1, last,
                             midi_word(seq_status_note_off, notes_[static_cast<size_t>(r)], velocity));
    }
    out.length_ticks = ticks_per_step * n;
}

void CDrumSeq::SerializePatterns(platform::Archive& ar, int) {
    if (ar.IsStoring()) {
        for (size_t p = 0; p < steps_.size(); ++p) {
            const int32_t n = clamp_steps(step_counts_[p]);
            ar.WriteInt32(n);
            for (int32_t i = 0; i < n; ++i) ar.WriteUInt32(steps_[p][static_cast<size_t>(i)]);
        }
        return;
    }
    // Reading works on copies, so a failure half-way leaves steps_ untouched. Steps beyond a
    // stored count keep their earlier values.
    auto steps = steps_;
    auto counts = step_counts_;
    for (size_t p = 0; p < steps.size(); ++p) {
        counts[p] = read_counted(ar, 4, [&](int32_t i) {
            const uint32_t w = ar.ReadUInt32();
            if (i < max_steps) steps[p][static_cast<size_t>(i)] = w;
        });
    }
    steps_ = steps;
    step_counts_ = counts;
}

// --- CStepSeq2 -----------------------------------------------------------------------------------

CStepSeq2::CStepSeq2(Module_Info* record) : CPattSeq(record, step_kind) {
    current_pattern_ = 1;
    AddSequencerParameters();
    for (int kind : {parameter_sequencer::step_num, parameter_sequencer::note, parameter_sequencer::velocity,
                     parameter_sequencer::modulation, parameter_sequencer::slide})
        AddSettingParameter(kind);
}

const sequencer_step& CStepSeq2::GetStep(int pattern, int step) const noexcept {
    static const sequencer_step none{-1, 0, 1, 0, false};
    if (!valid_pattern(pattern) || step < 0 || step >= max_steps) return none;
    return steps_[static_cast<size_t>(pattern)][static_cast<size_t>(step)];
}

sequencer_step* CStepSeq2::CurrentStep() noexcept {
    // Null without a selected pattern or step. The getters then answer -1, 0 or false, and the
    // setters do nothing.
    if (!valid_pattern(current_pattern_) || current_step_ < 0 || current_step_ >= max_steps) return nullptr;
    return &steps_[static_cast<size_t>(current_pattern_)][static_cast<size_t>(current_step_)];
}

int CStepSeq2::GetStepNote() {
    const sequencer_step* s = CurrentStep();
    return s != nullptr ? s->note : -1;
}
void CStepSeq2::SetStepNote(int note) {
    if (sequencer_step* s = CurrentStep()) EditStep(s->note, note < 0 ? -1 : std::min(note, 127));
}
int CStepSeq2::GetStepVelocity() {
    const sequencer_step* s = CurrentStep();
    return s != nullptr ? s->velocity : 0;
}
void CStepSeq2::SetStepVelocity(int velocity) {
    if (sequencer_step* s = CurrentStep()) EditStep(s->velocity, seven_bits(velocity));
}
int CStepSeq2::GetStepModulation() {
    const sequencer_step* s = CurrentStep();
    return s != nullptr ? s->modulation : 0;
}
void CStepSeq2::SetStepModulation(int modulation) {
    if (sequencer_step* s = CurrentStep()) EditStep(s->modulation, seven_bits(modulation));
}
bool CStepSeq2::GetStepSlide() {
    const sequencer_step* s = CurrentStep();
    return s != nullptr && s->slide;
}
void CStepSeq2::SetStepSlide(bool slide) {
    if (sequencer_step* s = CurrentStep()) EditStep(s->slide, slide);
}

void CStepSeq2::SetStepNum(int step) {
    current_step_ = step;
    // Clamping needs a pattern: without one GetStepCount is 0 and the upper bound would be -1,
    // below the lower one. The number is then kept as given, and CurrentStep answers null.
    if (current_pattern_ >= 0) {
        current_step_ = std::clamp(step, 0, GetStepCount() - 1);
        for (const char* name : {"Note", "Velocity", "Modulation", "Slide"}) NotifyParam(name);
    }
    NotifyParam("StepNum");
}

void CStepSeq2::SetStepCount(int count) {
    if (!valid_pattern(current_pattern_)) return;
    // The selected step is pulled in before the count shrinks: going from 16 steps to 8 with step
    // 12 selected moves to step 7.
    current_step_ = std::clamp(current_step_, 0, clamp_steps(count) - 1);
    NotifyParam("StepNum");
    CPattSeq::SetStepCount(count);
}

void CStepSeq2::OnSequenceChanged() {
    for (const char* name : {"Bar", "Note", "Velocity", "Modulation", "Slide"}) NotifyParam(name);
}

void CStepSeq2::OnPatternSwitched(bool switched) {
    CPattSeq::OnPatternSwitched(switched);
    SetStepNum(0);
    if (!switched) return;
    for (const char* name : {"StepNum", "Note", "Velocity", "Modulation", "Slide", "StepNum", "StepCount"})
        NotifyParamRange(name);
}

void CStepSeq2::CopyPattern(int source, int first, int last) {
    if (last < first || !valid_pattern(source) || !valid_pattern(first) || !valid_pattern(last)) return;
    CPattSeq::CopyPattern(source, first, last);
    for (int i = first; i <= last; ++i) steps_[static_cast<size_t>(i)] = steps_[static_cast<size_t>(source)];
    ReloadPatternInEngine(current_pattern_);
}

void CStepSeq2::ResetPattern(bool notify) {
    CPattSeq::ResetPattern(notify);
    if (valid_pattern(current_pattern_)) steps_[static_cast<size_t>(current_pattern_)].fill(sequencer_step{});
    if (notify) OnSequenceChanged();
    ReloadPatternInEngine(current_pattern_);
}

void CStepSeq2::TakePattern(int pattern, const std::vector<sequencer_step>& steps) {
    if (!valid_pattern(pattern)) return;
    const auto p = static_cast<size_t>(pattern);
    // An empty list gives a count of 1 and leaves step 0 as it was. Nothing is reloaded here;
    // CStepSeq follows with SetSongEntry, which does that.
    step_counts_[p] = clamp_steps(static_cast<int32_t>(steps.size()));
    for (size_t i = 0; i < steps.size() && i < static_cast<size_t>(max_steps); ++i) {
        steps_[p][i] = steps[i];
        steps_[p][i].slide = false;
    }
}

void CStepSeq2::BuildPatternEvents(int pattern, sequencer_pattern& out) const {
    const int32_t n = GetPatternStepCount(pattern);
    if (n <= 0) {
        out.length_ticks = ticks_per_step;
        return;
    }
    int32_t last = 0;
    // Starts at a value no step can have, so the first step sends its modulation; after that only
    // changes are sent.
    int32_t last_modulation = -1;
    // The note a sliding step left sounding, or -1. It ends when another note has started, at a
    // rest, or at the end of the pattern. Step 0 with note 60 and slide, then step 1 with note 62
    // and no slide, gives 60 on at step 0, then 62 on and 60 off at the tick of step 1, then 62
    // off 5 ticks later.
    int32_t held = -1;
    int32_t held_velocity = 0;
    for (int32_t i = 0; i < n; ++i) {
        const sequencer_step& s = steps_[static_cast<size_t>(pattern)][static_cast<size_t>(i)];
        const int32_t t = i * ticks_per_step;
        const int32_t modulation = seven_bits(s.modulation);
        const int32_t velocity = seven_bits(s.velocity);
        if (modulation != last_modulation) {
            append_event(out, t, last, midi_word(seq_status_controller, 1, modulation));
            last_modulation = modulation;
        }
        if (s.note >= 0) {
            const int32_t note = std::min(s.note, 127);
            // A note equal to the held one isn't struck again: it sounds on through the step.
            if (held != note) {
                append_event(out, t, last, midi_word(seq_status_note_on, note, velocity));
                if (held >= 0)
                    append_event(out, t, last, midi_word(seq_status_note_off, held, held_velocity));
                held = -1;
            }
            if (s.slide) {
                held = note;
                held_velocity = velocity;
            } else {
                // Steps must be at least 5 ticks long, or the next step's events would come before
                // this one.
                append_event(out, t + 5, last, midi_word(seq_status_note_off, note, velocity));
                held = -1;
            }
        } else if (held >= 0) {
            append_event(out, t, last, midi_word(seq_status_note_off, held, held_velocity));
            held = -1;
        }
    }
    out.length_ticks = ticks_per_step * n;
    // A slide on the last step isn't carried into the next round: its note stops one tick before
    // the end, so no note is left sounding.
    if (held >= 0)
        append_event(out, out.length_ticks - 1, last, midi_word(seq_status_note_off, held, held_velocity));
}

void CStepSeq2::SerializePatterns(platform::Archive& ar, int revision) {
    if (ar.IsStoring()) {
        for (size_t p = 0; p < steps_.size(); ++p) {
            const int32_t n = clamp_steps(step_counts_[p]);
            ar.WriteInt32(n);
            for (int32_t i = 0; i < n; ++i) {
                const sequencer_step& s = steps_[p][static_cast<size_t>(i)];
                ar.WriteInt32(s.note);
                ar.WriteInt32(s.velocity);
                ar.WriteInt32(s.modulation);
                ar.WriteInt32(s.reserved);
                ar.WriteInt32(s.slide ? 1 : 0);
            }
        }
        return;
    }
    // Words per step: 4 before revision 23 and 5 from there on, with revision 14 also having 5
    // because of its extra word. The lambda below must read exactly this many.
    const size_t words =
        4u + (revision >= rev_step_slide ? 1u : 0u) + (revision == rev_step_extra_word ? 1u : 0u);
    auto steps = steps_;
    auto counts = step_counts_;
    for (size_t p = 0; p < steps.size(); ++p) {
        counts[p] = read_counted(ar, words * 4, [&](int32_t i) {
            sequencer_step s;
            s.note = ar.ReadInt32();
            s.velocity = ar.ReadInt32();
            s.modulation = ar.ReadInt32();
            s.reserved = ar.ReadInt32();
            s.slide = revision >= rev_step_slide && ar.ReadInt32() != 0;
            if (revision == rev_step_extra_word) (void)ar.ReadInt32();
            // Values typed before they were checked are brought into range once, here.
            s.note = s.note < 0 ? -1 : std::min(s.note, 127);
            s.velocity = seven_bits(s.velocity);
            s.modulation = seven_bits(s.modulation);
            if (i < max_steps) steps[p][static_cast<size_t>(i)] = s;
        });
    }
    steps_ = steps;
    step_counts_ = counts;
    current_step_ = std::clamp(current_step_, 0, max_steps - 1);
}

// --- the obsolete step sequencer -----------------------------------------------------------------

CStepSeq::CStepSeq(Module_Info* record) : CUG(record) {
    song_.fill(-1);
}

void CStepSeq::Serialize(platform::Archive& ar) {
    CUG::Serialize(ar);
    if (!ar.IsStoring()) ReadBlock(ar, FileVersion(ar));
}

void CStepSeq::ReadBlock(platform::Archive& ar, int revision) {
    uint8_t rect[16];
    ar.ReadBytes(rect, sizeof rect);
    const int32_t count = std::max(ar.ReadInt32(), 0);
    (void)ar.ReadFloat(); // the tempo is not carried over
    // Five words or four; this format has no slide word.
    const size_t step_size = revision == rev_step_extra_word ? 20u : 16u;
    std::vector<std::vector<sequencer_step>> patterns;
    for (int32_t p = 0; p < count; ++p) {
        std::vector<sequencer_step> steps;
        read_counted(ar, step_size, [&](int32_t i) {
            sequencer_step s;
            s.note = ar.ReadInt32();
            s.velocity = seven_bits(ar.ReadInt32());
            s.modulation = seven_bits(ar.ReadInt32());
            s.reserved = ar.ReadInt32();
            if (revision == rev_step_extra_word) (void)ar.ReadInt32();
            s.note = s.note < 0 ? -1 : std::min(s.note, 127);
            if (i < CPattSeq::max_steps) steps.push_back(s);
        });
        // Patterns past the limit are still read in full, because the song data follows them.
        if (p < CPattSeq::pattern_count) patterns.push_back(std::move(steps));
    }
    (void)ar.ReadInt32(); // song mode: not carried over
    std::array<int32_t, CPattSeq::song_length> song;
    song.fill(-1);
    const int32_t n = std::max(ar.ReadInt32(), 0);
    ar.CheckAvailable(static_cast<uint64_t>(n) * 4);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t entry = ar.ReadInt32();
        if (i < CPattSeq::song_length)
            song[static_cast<size_t>(i)] = std::min(entry, CPattSeq::pattern_count - 1);
    }
    patterns_ = std::move(patterns);
    song_ = song;
}

void CStepSeq::UpgradeAfterLoad(int file_version) {
    CUG::UpgradeAfterLoad(file_version);
    container_base* container = container_of(GetParent());
    if (container == nullptr) return;
    std::unique_ptr<CUG> made = CreateModuleByName("Step Sequencer");
    // Tested before AddChild takes the ownership; the static_cast below relies on it.
    auto* typed = dynamic_cast<CStepSeq2*>(made.get());
    if (typed == nullptr) return; // without its successor the old module stays
    auto* replacement = static_cast<CStepSeq2*>(container->AddChild(std::move(made)));
    replacement->TakePlugsFrom(this);
    for (size_t p = 0; p < patterns_.size(); ++p) replacement->TakePattern(static_cast<int>(p), patterns_[p]);
    for (int i = 0; i < CPattSeq::song_length; ++i)
        replacement->SetSongEntry(i, song_[static_cast<size_t>(i)]);
    // Comes last, because the loops above still read patterns_ and song_ from this object.
    Delete();
}

// --- registration --------------------------------------------------------------------------------

namespace {} // namespace

void register_pattern_sequencers(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(CPattSeq::runtime_class);
    platform::RegisterRuntimeClass(CDrumSeq::runtime_class);
    platform::RegisterRuntimeClass(CStepSeq2::runtime_class);
    // Registered so that old documents can be read, but given no row below: new step sequencers
    // are made as CStepSeq2.
    platform::RegisterRuntimeClass(CStepSeq::runtime_class);
    static constexpr module_row rows[] = {{"Drum Sequencer", nullptr, editor_factory<CDrumSeq>()},
                                          {"Step Sequencer", nullptr, editor_factory<CStepSeq2>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv

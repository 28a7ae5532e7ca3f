// The pattern sequencer's engine side: its internal clock, bars from the editor's snapshot,
// transpose, MIDI clock following, stop releasing what still sounds, and the song list.

#include "modules/control/step_sequencer.h"

#include "midi_fixture.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::step_sequencer_test {
namespace {

using test::heard_midi;
using test::midi_sink;

constexpr int32_t note_on(int32_t key, int32_t channel = 0) {
    return 0x90 | channel | (key << 8) | (100 << 16);
}
constexpr int32_t note_off(int32_t key, int32_t channel = 0) {
    return 0x80 | channel | (key << 8);
}

// A pattern of one note: on at the bar's start, off `off_after` ticks later.
sequencer_pattern one_note(int32_t key, int32_t off_after, int32_t length) {
    return {{{0, 0, note_on(key)}, {off_after, 0, note_off(key)}}, length};
}

// What a pattern editor publishes: patterns by number, the song list and the current pattern.
std::unique_ptr<sequencer_snapshot> snapshot(std::vector<sequencer_pattern> patterns, int32_t current = 0,
                                             std::vector<int32_t> song = {}) {
    auto s = std::make_unique<sequencer_snapshot>();
    s->patterns = std::move(patterns);
    s->current_pattern = current;
    s->song.fill(-1);
    s->song_mode = !song.empty();
    for (size_t i = 0; i < song.size(); ++i) s->song[i] = song[i];
    return s;
}

struct sequencer_rig {
    explicit sequencer_rig(bool midi_clock = false, float rate = 44100.0f, const char* id = "Step Sequencer")
        : rig(rate, 64) {
        seq = dynamic_cast<ug_step_sequencer*>(rig.add(id));
        if (seq == nullptr) return;
        if (midi_clock) rig.set(seq, "Clock Sync", "1");
        sink = test::add_midi_sink(rig, seq, "MIDI Out");
        in = rig.midi_source(seq, "MIDI In");
    }
    void send(sample_time t, int32_t word) {
        rig.at(t, [this, word] { in->send(word); });
    }
    // Channel messages as (tick index, word), the tick found among the clocks sent.
    std::vector<std::pair<size_t, int32_t>> notes_by_tick() const {
        std::vector<std::pair<size_t, int32_t>> out;
        size_t ticks = 0;
        for (const heard_midi& h : sink->heard) {
            if ((h.midi & 0xFF) == 0xF8)
                ++ticks;
            else if ((h.midi & 0xF0) != 0xF0)
                out.emplace_back(ticks - 1, h.midi);
        }
        return out;
    }

    test::module_rig rig;
    ug_step_sequencer* seq = nullptr;
    midi_sink* sink = nullptr;
    test::rig_midi_source* in = nullptr;
};

TEST(StepSequencer, BothCatalogueEntriesMakeTheSequencer) {
    for (const char* id : {"Step Sequencer", "Drum Sequencer"}) {
        sequencer_rig r(false, 44100.0f, id);
        EXPECT_NE(r.seq, nullptr) << id;
        // A panel control's engine side, with its program-change and controller handling.
        EXPECT_NE(dynamic_cast<ug_control*>(r.seq), nullptr) << id;
    }
}

TEST(StepSequencer, InternalClockTicksAtTheTempo) {
    struct row {
        const char* name;
        float rate;
        double bpm;                       // 0: the tempo a new sequencer starts with
        std::vector<sample_time> spacing; // repeats
    };
    const std::vector<row> rows = {
        {"120 bpm by default", 44100.0f, 0.0, {918, 919, 919, 919}},
        {"120 bpm set", 44100.0f, 120.0, {918, 919, 919, 919}},
        {"100 bpm at 48 kHz", 48000.0f, 100.0, {1200}},
        {"too fast is 300 bpm", 44100.0f, 1000.0, {367, 368}},
        {"not a number is 1 bpm", 44100.0f, std::nan(""), {110250}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sequencer_rig s(false, r.rate);
        std::unique_ptr<sequencer_snapshot> patterns = snapshot({one_note(60, 3, 12)});
        if (r.bpm != 0.0) patterns->bpm = r.bpm;
        s.seq->publish(std::move(patterns));
        s.rig.run(static_cast<int64_t>(r.spacing[0]) * 9 + 2);
        const std::vector<sample_time> clocks = s.sink->times_of(0xF8);
        ASSERT_GE(clocks.size(), 9u);
        EXPECT_EQ(clocks[0], 0);
        for (size_t i = 1; i < 9; ++i)
            EXPECT_EQ(clocks[i] - clocks[i - 1], r.spacing[(i - 1) % r.spacing.size()]) << "tick " << i;
        EXPECT_EQ(s.sink->times_of(0xFA), std::vector<sample_time>{0});
    }
}

TEST(StepSequencer, PlaysBarsOnTheirTicksOnTheChosenChannel) {
    sequencer_rig s;
    s.rig.set(s.seq, "Channel", "2");
    // Two notes, the second in the same tick as the first's note-off (delta 0).
    s.seq->publish(snapshot(
        {{{{0, 0, note_on(60)}, {3, 0, note_off(60)}, {0, 0, note_on(64)}, {2, 0, note_off(64)}}, 8}}));
    s.rig.run(918 * 17);
    const std::vector<std::pair<size_t, int32_t>> want = {
        {0, note_on(60, 2)},  {3, note_off(60, 2)},  {3, note_on(64, 2)},
        {5, note_off(64, 2)}, {8, note_on(60, 2)},   {11, note_off(60, 2)},
        {11, note_on(64, 2)}, {13, note_off(64, 2)}, {16, note_on(60, 2)},
    };
    EXPECT_EQ(s.notes_by_tick(), want);
}

TEST(StepSequencer, TrailingNotesOfABarStillPlayInTheNext) {
    sequencer_rig s;
    // The note-off lies beyond the 6-tick bar.
    s.seq->publish(snapshot({one_note(60, 9, 6)}));
    s.rig.run(918 * 13);
    const std::vector<std::pair<size_t, int32_t>> want = {
        {0, note_on(60)}, {6, note_on(60)}, {9, note_off(60)}, {12, note_on(60)}};
    EXPECT_EQ(s.notes_by_tick(), want);
}

TEST(StepSequencer, TransposesByTheLastNoteHeardAndReleasesAtTheStartedKey) {
    sequencer_rig s;
    s.seq->publish(snapshot({one_note(60, 6, 12), one_note(120, 6, 12)}));
    // Key 62 arrives while the first note sounds: +2 from the next note on, the sounding note
    // is released at 60. Then key 127 (+67): pattern 1's key 120 is limited to 127.
    s.send(918 * 2 + 5, 0x403E90);
    s.rig.at(918 * 13, [&] { s.seq->publish(snapshot({one_note(60, 6, 12), one_note(120, 6, 12)}, 1)); });
    s.send(918 * 13 + 5, 0x407F90);
    s.rig.run(918 * 31);
    const std::vector<std::pair<size_t, int32_t>> want = {
        {0, note_on(60)},   {6, note_off(60)},  {12, note_on(62)},
        {18, note_off(62)}, {24, note_on(127)}, {30, note_off(127)},
    };
    EXPECT_EQ(s.notes_by_tick(), want);
}

TEST(StepSequencer, ANoteOffForANoteNotSoundingGoesToTheTransposedKey) {
    sequencer_rig s;
    // Pattern key 60 ends twice (two drum rows on one note do this); the second note-off finds
    // nothing sounding. Moved by the transposition like a note played now, it stays on the key
    // the pattern means instead of silencing whatever plays on key 127.
    s.seq->publish(snapshot({{{{0, 0, note_on(60)}, {1, 0, note_off(60)}, {1, 0, note_off(60)}}, 12}}));
    s.send(5, 0x403E90); // key 62: +2
    s.rig.run(918 * 3);
    const std::vector<std::pair<size_t, int32_t>> want = {
        {0, note_on(60)}, {1, note_off(60)}, {2, note_off(62)}};
    EXPECT_EQ(s.notes_by_tick(), want);
}

TEST(StepSequencer, FollowsMidiClockAndStopReleasesTransposedNotes) {
    sequencer_rig s(true);
    s.seq->publish(snapshot({one_note(60, 5, 12)}));
    s.send(10, 0xF8);                // before start: ignored
    s.send(20, 0x403C90 + (4 << 8)); // key 64: +4
    s.send(30, 0xFA);
    s.send(40, 0xF8);
    s.send(50, 0xF8);
    s.send(60, 0x403C90 + (7 << 8)); // key 67: +7 for later notes only
    s.send(70, 0xFC);
    s.send(80, 0xF8); // after stop: ignored
    s.rig.run(200);
    const std::vector<heard_midi> want = {
        {30, 0xFA}, {40, 0xF8}, {40, note_on(64)}, {50, 0xF8}, {70, 0xFC}, {70, note_off(64)},
    };
    EXPECT_EQ(s.sink->heard, want);
}

TEST(StepSequencer, SongListStartsAtItsSecondEntryAndEndsOnAnEmptyBar) {
    sequencer_rig s;
    // Patterns 1, 2 and 7 are told apart by their keys; pattern 5 (entry 0) must not play.
    std::vector<sequencer_pattern> patterns(8, one_note(0, 1, 12));
    patterns[1] = one_note(1, 1, 12);
    patterns[2] = one_note(2, 1, 10);
    patterns[5] = one_note(5, 1, 12);
    patterns[7] = one_note(7, 1, 12);
    s.seq->publish(snapshot(patterns, 7, {5, 1, 2, -1}));
    s.rig.run(919 * 41);
    std::vector<std::pair<size_t, int32_t>> ons;
    for (const auto& [t, w] : s.notes_by_tick())
        if ((w & 0xF0) == 0x90) ons.emplace_back(t, (w >> 8) & 0x7F);
    // Bars: pattern 1 (12 ticks), pattern 2 (10), an empty bar (6), then the current pattern.
    const std::vector<std::pair<size_t, int32_t>> want = {{0, 1}, {12, 2}, {28, 7}, {40, 7}};
    EXPECT_EQ(ons, want);
    EXPECT_EQ(s.seq->song_position(), 3);
}

TEST(StepSequencer, AnEditTakesEffectAtTheNextBarAndOldSnapshotsAreFreed) {
    sequencer_rig s;
    s.seq->publish(snapshot({one_note(60, 2, 12)}));
    s.rig.at(918 * 5, [&] { s.seq->publish(snapshot({one_note(48, 2, 12)})); });
    s.rig.run(918 * 25);
    const std::vector<std::pair<size_t, int32_t>> want = {
        {0, note_on(60)}, {2, note_off(60)}, {12, note_on(48)}, {14, note_off(48)}, {24, note_on(48)}};
    EXPECT_EQ(s.notes_by_tick(), want);
    EXPECT_EQ(s.seq->retired_snapshots(), 0u);
}

TEST(StepSequencer, BeatLevelMarksTheFirstTwelveTicksOfEvery48) {
    sequencer_rig s;
    s.seq->publish(snapshot({one_note(60, 2, 96)}));
    s.rig.run(919 * 5);
    EXPECT_EQ(s.seq->beat_level(), 100);
    s.rig.run(919 * 10);
    EXPECT_EQ(s.seq->beat_level(), 0);
    s.rig.run(919 * 34);
    EXPECT_EQ(s.seq->beat_level(), 100);
}

} // namespace
} // namespace kv::step_sequencer_test

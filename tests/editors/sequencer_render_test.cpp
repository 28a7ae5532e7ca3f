// A drum sequencer's pattern played through the render tool: its notes drive a MIDI-to-CV
// converter in a saved document, and the rendered file, measured by numpy outside the program,
// has each gate onset on the 120 BPM tick grid (11025 samples an eighth at 44.1 kHz) within one
// sample, one onset per step that holds notes.

#include "editors/module_families.h"
#include "editors/pattern_sequencer.h"
#include "model/document/container.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

// Where one channel leaves silence, as sample indexes.
std::vector<long> seq_onsets(const std::string& wav, int channel) {
    const test::judge_result r =
        test::run_judge("/usr/bin/python3 -c 'import sys, numpy; from scipy.io import wavfile; "
                        "rate, d = wavfile.read(sys.argv[1]); x = numpy.abs(d[:, int(sys.argv[2])]) > 0.01; "
                        "up = numpy.flatnonzero(x[1:] & ~x[:-1]) + 1; "
                        "print(\" \".join(str(i) for i in ([0] if x[0] else []) + list(up)))' '" +
                        wav + "' " + std::to_string(channel));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::istringstream in(r.output);
    std::vector<long> out;
    for (long i = 0; in >> i;) out.push_back(i);
    return out;
}

TEST(SequencerRender, DrumNotesStartOnTheTickGrid) {
    register_all_modules();
    test::TempDir dir;
    const std::string document = dir / "drums.kv1";
    const std::string out = dir / "drums.wav";
    ASSERT_TRUE(test::save_document(document, [](test::patch_builder& b) {
        CUG* seq = b.add("Drum Sequencer", "Drums", 10, 10);
        CUG* convert = b.add("Midi to CV", "Converter", 200, 200);
        CUG* speakers = b.add("Audio Out", "Speakers", 400, 10);
        EXPECT_NE(dynamic_cast<CDrumSeq*>(seq), nullptr);
        b.wire(seq, "MIDI Out", convert, "MIDI In");
        b.wire(convert, "Gate", speakers, "Left (Mono)");
    }));
    const test::judge_result r =
        test::run_judge(std::string("'") + KV_RENDER_PATH + "' '" + document + "' '" + out + "' 2 44100 64");
    ASSERT_EQ(r.exit_code, 0) << r.output;

    // Pattern 1 has notes every 12 ticks (kick, open hat, kick and snare, open hat, ...); each
    // note-off comes one tick after, so the gate falls silent between them.
    const std::vector<long> notes = seq_onsets(out, 0);
    ASSERT_EQ(notes.size(), 8u) << r.output;
    EXPECT_LE(notes[0], 64) << "the first step plays in the first block";
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_NEAR(notes[i] - notes[0], static_cast<long>(i) * 11025, 1) << "note " << i;
}

// What each note of a rendered channel plays: "onset frequency" per line, the onset where the
// channel passes 0.05 after 2000 samples below it (a release tail starts nothing) and the
// frequency from the rising zero crossings of the next 4000 samples (placed between samples).
std::vector<std::pair<long, double>> seq_notes(const std::string& wav, int channel) {
    const test::judge_result r = test::run_judge(
        "/usr/bin/python3 -c 'import sys, numpy; from scipy.io import wavfile; "
        "rate, d = wavfile.read(sys.argv[1]); y = d[:, int(sys.argv[2])].astype(float); "
        "x = numpy.abs(y) > 0.05; up = numpy.flatnonzero(x[1:] & ~x[:-1]) + 1; "
        "kept = [u for u in ([0] if x[0] else []) + list(up) if not x[max(u - 2000, 0):u].any()]\n"
        "for u in kept:\n"
        " w = y[u + 100:u + 4100]; z = numpy.flatnonzero((w[:-1] <= 0) & (w[1:] > 0)); "
        "c = z + w[z] / (w[z] - w[z + 1]); "
        "print(u, rate * (len(c) - 1) / (c[-1] - c[0]) if len(c) > 1 else 0)' '" +
        wav + "' " + std::to_string(channel));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::istringstream in(r.output);
    std::vector<std::pair<long, double>> out;
    long at = 0;
    for (double f = 0; in >> at >> f;) out.emplace_back(at, f);
    return out;
}

double key_hz(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// One drum pattern drives a drum kit and a synth, each in its own container as a user builds
// them: the kit's trigger outputs gate three tones (220, 880 and 3520 Hz for kick, snare and
// open hi-hat) into the left channel, the synth plays the pattern's keys on the right. Each
// note starts on the 120 BPM grid and plays what its step holds.
TEST(SequencerRender, OnePatternDrivesADrumKitAndASynth) {
    register_all_modules();
    test::TempDir dir;
    const std::string document = dir / "kit.kv1";
    const std::string out = dir / "kit.wav";
    ASSERT_TRUE(test::save_document(document, [](test::patch_builder& b) {
        CUG* seq = b.add("Drum Sequencer", "Drums", 10, 10);
        auto* kit = static_cast<CContainer*>(b.add("Container", "Kit", 200, 10));
        auto* synth = static_cast<CContainer*>(b.add("Container", "Synth", 200, 200));
        CUG* mix = b.add("Float Adder", "Mix", 400, 10);
        CUG* speakers = b.add("Audio Out", "Speakers", 600, 10);
        auto* drums = dynamic_cast<CDrumSeq*>(seq);
        if (!b.ok || drums == nullptr) {
            b.ok = false;
            return;
        }
        // The pattern as a user sets it on the panel: kick, hat, snare, hat, ... every 2 steps.
        drums->ResetPattern(true);
        const struct {
            int row;
            std::vector<int> steps;
        } rows[] = {{1, {0, 8}}, {2, {4, 12}}, {12, {2, 6, 10, 14}}};
        for (const auto& r : rows) {
            drums->SelectRow(r.row);
            for (int step : r.steps) drums->SetStep(step, true);
        }
        test::patch_builder in_kit{*kit};
        CUG* trigger = in_kit.add("Drum Trigger", "Trigger", 10, 10);
        const struct {
            const char* output;
            const char* pitch;
        } voices[] = {{"Kick Trig", "4"}, {"Snare Trig", "6"}, {"Hi Hat Trig", "8"}};
        int y = 10;
        for (const auto& v : voices) {
            CUG* tone = in_kit.add("Oscillator", std::string(v.output) + " tone", 200, y);
            CUG* amp = in_kit.add("VCA", std::string(v.output) + " amp", 400, y);
            in_kit.set(tone, "Waveform", "4");
            in_kit.set(tone, "Pitch", v.pitch);
            in_kit.wire(tone, "Audio Out", amp, "Signal");
            in_kit.wire(trigger, v.output, amp, "Volume");
            b.wire_out(kit, amp, "Output", mix, "In");
            y += 100;
        }
        test::patch_builder in_synth{*synth};
        b.set(synth, "Polyphony", "1");
        CUG* notes = in_synth.add("Midi to CV", "Notes", 10, 10);
        CUG* osc = in_synth.add("Oscillator", "Osc", 200, 10);
        CUG* envelope = in_synth.add("ADSR", "Envelope", 200, 100);
        CUG* amp = in_synth.add("VCA", "Amp", 400, 10);
        in_synth.set(osc, "Waveform", "4");
        in_synth.wire(notes, "Pitch", osc, "Pitch");
        in_synth.wire(notes, "Gate", envelope, "Gate");
        in_synth.wire(osc, "Audio Out", amp, "Signal");
        in_synth.wire(envelope, "Signal Out", amp, "Volume");
        b.wire_in(seq, "MIDI Out", kit, trigger, "MIDI In");
        b.wire_in(seq, "MIDI Out", synth, notes, "MIDI In");
        b.wire(mix, "Out", speakers, "Left (Mono)");
        b.wire_out(synth, amp, "Output", speakers, "Right");
        b.ok = b.ok && in_kit.ok && in_synth.ok;
    }));
    const test::judge_result r =
        test::run_judge(std::string("'") + KV_RENDER_PATH + "' '" + document + "' '" + out + "' 2 44100 64");
    ASSERT_EQ(r.exit_code, 0) << r.output;

    // Kick, open hat, snare, open hat, twice a second: the kit's tones on the left, the keys
    // 35, 46, 38, 46 on the right. A drum's trigger rises 3 samples after its note (the first
    // tone's onset is placed within 2 by the phase its oscillator starts at); the synth's
    // onsets lie within its envelope's rise and its oscillator's phase after the note.
    const double drum_hz[] = {220.0, 3520.0, 880.0, 3520.0};
    const int keys[] = {35, 46, 38, 46};
    const auto kit_notes = seq_notes(out, 0);
    const auto synth_notes = seq_notes(out, 1);
    ASSERT_EQ(kit_notes.size(), 8u) << r.output;
    ASSERT_EQ(synth_notes.size(), 8u) << r.output;
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE("note " + std::to_string(i));
        const long step_at = static_cast<long>(i) * 11025;
        EXPECT_NEAR(kit_notes[i].first, step_at + 3, 2);
        EXPECT_GE(synth_notes[i].first, step_at);
        EXPECT_LT(synth_notes[i].first, step_at + 256);
        EXPECT_NEAR(kit_notes[i].second, drum_hz[i % 4], drum_hz[i % 4] * 0.005);
        EXPECT_NEAR(synth_notes[i].second, key_hz(keys[i % 4]), key_hz(keys[i % 4]) * 0.005);
    }
}

} // namespace
} // namespace kv

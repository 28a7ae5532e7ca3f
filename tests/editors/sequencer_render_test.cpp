// A drum sequencer's pattern played through the render tool: its notes drive a MIDI-to-CV
// converter in a saved document, and the rendered file, measured by numpy outside the program,
// has each gate onset on the 120 BPM tick grid (11025 samples an eighth at 44.1 kHz) within one
// sample, one onset per step that holds notes.

#include "editors/editor_registration.h"
#include "editors/pattern_sequencer.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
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

} // namespace
} // namespace kv

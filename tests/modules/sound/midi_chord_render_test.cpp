// A chord of 512 notes struck in one engine block, played by the render tool into four containers
// of 128 voices behind the live MIDI input: every note sounds, and the tool's report loses none.
// Each voice adds the same constant while its note is held, so the render's level counts the
// notes; the Python judge compares it with a single note's.

#include "model/document/container.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"
#include "tools/smf_song.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

constexpr int containers = 4;
constexpr int voices_per_container = 128;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Four containers of 128 voices, container k taking MIDI channels 2k + 1 and 2k + 2; each voice's
// gate (10 V while held) times 0.01 V / 10 V into the sound output.
void write_chord_document(const std::string& path) {
    test::register_catalogue();
    ASSERT_TRUE(test::save_document(path, [](test::patch_builder& outer) {
        CUG* midi = outer.add("MIDI In", "MIDI In", 20, 20);
        CUG* speakers = outer.add("Audio Out", "Audio Out", 600, 20);
        for (int k = 0; k < containers; ++k) {
            auto* box = dynamic_cast<CContainer*>(
                outer.add("Container", "Channel " + std::to_string(k + 1), 200, 40 + 120 * k));
            ASSERT_NE(box, nullptr);
            outer.set(box, "Polyphony", std::to_string(voices_per_container));
            test::patch_builder b{*box, "test"};
            CUG* channel = b.add("MIDI Filter", "MIDI Filter", 20, 20);
            b.set(channel, "Channel Lo", std::to_string(2 * k + 1));
            b.set(channel, "Channel Hi", std::to_string(2 * k + 2));
            CUG* notes = b.add("Midi to CV", "Midi to CV", 160, 20);
            CUG* gain = b.add("Multiply", "Multiply", 300, 20);
            b.set(gain, "Input 2", "0.01");
            b.wire(channel, "MIDI Out", notes, "MIDI In");
            b.wire(notes, "Gate", gain, "Input 1");
            outer.wire_in(midi, "MIDI Data", box, channel, "MIDI In");
            outer.wire_out(box, gain, "Output", speakers, "Left (Mono)");
            outer.wire_out(box, gain, "Output", speakers, "Right");
            ASSERT_TRUE(b.ok);
        }
    }));
}

// A one-track song, a tick a millisecond: key 127 of channel 1 alone from 0 to 300 ms, then at
// 500 ms keys 1 to 64 of channels 1 to 8 at once (512 notes), held to 900 ms. Key 0 stays out: a
// voice whose key is 0 counts as one that never played. `filler` controller messages on channel 16
// (which no container takes) come at 500 ms before the chord, in the same tick.
void write_chord_song(const std::string& path, int filler = 0) {
    std::vector<uint8_t> track;
    uint32_t now = 0;
    const auto event = [&](uint32_t ms, uint8_t status, uint8_t key, uint8_t velocity) {
        test::put_smf_variable(track, ms - now);
        now = ms;
        track.insert(track.end(), {status, key, velocity});
    };
    event(0, 0x90, 127, 100);
    event(300, 0x80, 127, 0);
    constexpr int channels = 2 * containers;
    constexpr int keys = voices_per_container / 2;
    for (int i = 0; i < filler; ++i) event(500, 0xBF, 80, static_cast<uint8_t>(i & 0x7F));
    for (int channel = 0; channel < channels; ++channel)
        for (int key = 1; key <= keys; ++key)
            event(500, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), 100);
    for (int channel = 0; channel < channels; ++channel)
        for (int key = 1; key <= keys; ++key)
            event(900, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0);
    ASSERT_TRUE(test::write_smf_song(path, std::move(track)));
}

// The chord alone, struck in one block; and after 20,000 messages in the same tick, five times
// what the live input's ring holds and each sent to four containers: the render hands them on as
// the ring takes them and the engine makes room for them, so none is lost and the chord at the end
// of the burst sounds whole (judged a little later: the burst reaches it in a few blocks). The tool
// reports no loss (and would fail if it had lost any).
TEST(MidiChordRender, EveryNoteOfAChordStruckInOneTickSoundsAfterAnyBurst) {
    constexpr int chord_notes = 2 * containers * voices_per_container / 2;
    struct row {
        const char* name;
        int filler;
        const char* chord_from; // seconds, for the judge
    };
    const row rows[] = {{"512 notes in one block", 0, "0.55"},
                        {"20,000 messages in one tick", 20000 - chord_notes, "0.6"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test::TempDir dir;
        const std::string document = dir / "chord.kv1";
        const std::string song = dir / "chord.mid";
        const std::string out = dir / "chord.wav";
        write_chord_document(document);
        write_chord_song(song, r.filler);
        const test::judge_result rendered =
            test::run_judge(quoted(KV_RENDER_PATH) + " --midi " + quoted(song) + " " + quoted(document) +
                            " " + quoted(out) + " 1 48000 64");
        ASSERT_EQ(rendered.exit_code, 0) << rendered.output;
        EXPECT_NE(rendered.output.find("events lost 0 "), std::string::npos) << rendered.output;
        const test::judge_result judged = test::run_python(
            "midi_chord_reference.py", quoted(out) + " 48000 0.05 0.25 " + r.chord_from + " 0.85 512");
        EXPECT_EQ(judged.exit_code, 0) << judged.output;
    }
}

} // namespace
} // namespace kv

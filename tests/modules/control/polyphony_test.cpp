// Polyphony as a patch plays it: MIDI to CV, an oscillator and a gate-driven multiplier in one
// container. A chord sounds one voice per note (judged by a numpy spectrum), and once the notes
// are released and the voices fall silent their monitors put them to sleep, so the engine's run
// list shrinks back to what it was before the chord.

#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "engine/voice.h"
#include "modules/control/voice_monitor.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv {
namespace {

constexpr float rate = 48000.0f;

int32_t run_list_length(const KvAudioMaster& master) {
    int32_t n = 0;
    for (const ug_base* m = master.get_run_list_head(); m; m = m->run_next) ++n;
    return n;
}

int32_t suspended_voices(const ug_container& c) {
    int32_t n = 0;
    for (int32_t i = 0; i < c.voice_count(); ++i) n += c.voice_at(i).suspended ? 1 : 0;
    return n;
}

// Exit status and output of the numpy judge beside this file.
std::pair<int, std::string> judge_chord(const std::vector<float>& samples, const std::vector<int32_t>& keys) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kv_chord_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string raw = (dir / "chord.raw").string();
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    std::string command = "/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) +
                          "/tests/modules/control/chord_reference.py" + "' '" + raw + "' " +
                          std::to_string(static_cast<int>(rate));
    for (int32_t k : keys) command += " " + std::to_string(440.0 * std::exp2((k - 69) / 12.0));
    const test::judge_result r = test::run_judge(command);
    std::filesystem::remove_all(dir);
    return {r.exit_code, r.output};
}

class PolyphonyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.container().polyphony = 4;
        ug_base* cv = rig.add("Midi to CV");
        ug_base* osc = rig.add("Oscillator");
        ug_base* vca = rig.add("Multiply");
        rig.set(osc, "Waveform", "0"); // sine
        rig.connect(cv, "Pitch", osc, "Pitch");
        rig.connect(osc, "Audio Out", vca, "Input 1");
        rig.connect(cv, "Gate", vca, "Input 2");
        out = rig.capture(vca, "Output");
        midi = rig.midi_source(cv, "MIDI In");
    }
    void play(sample_time t, int32_t word) {
        rig.at(t, [this, word] { midi->send(word); });
    }

    test::module_rig rig{rate, 64};
    test::rig_capture* out = nullptr;
    test::rig_midi_source* midi = nullptr;
};

TEST_F(PolyphonyTest, AChordSoundsOneVoicePerNoteAndItsVoicesSleepOnceReleased) {
    const std::vector<int32_t> chord = {57, 64, 69, 76};
    rig.run(4800);
    ASSERT_EQ(rig.container().voice_count(), 4);
    EXPECT_EQ(suspended_voices(rig.container()), 4); // voices that never played sleep too
    const int32_t idle = run_list_length(rig.master());

    for (int32_t k : chord) play(4800, 0x90 | (k << 8) | (100 << 16));
    rig.run(4800 + 48000);
    EXPECT_EQ(suspended_voices(rig.container()), 0);
    EXPECT_GT(run_list_length(rig.master()), idle);

    const std::vector<float> sounding(out->samples.begin() + 4800 + 2400,
                                      out->samples.begin() + 4800 + 50400);
    const auto [status, report] = judge_chord(sounding, chord);
    EXPECT_EQ(status, 0) << report;

    for (int32_t k : chord) play(rig.now(), 0x80 | (k << 8));
    rig.run(4800);
    EXPECT_EQ(suspended_voices(rig.container()), 4);
    EXPECT_EQ(run_list_length(rig.master()), idle);
    EXPECT_EQ(out->samples.back(), 0.0f);
}

TEST_F(PolyphonyTest, AFifthNoteTakesTheVoiceStartedFirst) {
    const std::vector<int32_t> keys = {57, 64, 69, 76, 81};
    for (size_t i = 0; i < keys.size(); ++i)
        play(100 + static_cast<sample_time>(i) * 100, 0x90 | (keys[i] << 8) | (100 << 16));
    rig.run(48000);
    std::vector<int32_t> sounding;
    for (int32_t i = 0; i < rig.container().voice_count(); ++i)
        sounding.push_back(rig.container().voice_at(i).key);
    std::sort(sounding.begin(), sounding.end());
    EXPECT_EQ(sounding, (std::vector<int32_t>{64, 69, 76, 81}));
    const std::vector<float> tail(out->samples.begin() + 4800, out->samples.end());
    const auto [status, report] = judge_chord(tail, {64, 69, 76, 81});
    EXPECT_EQ(status, 0) << report;
}

TEST_F(PolyphonyTest, WithSuspendDisabledReleasedVoicesKeepRunning) {
    rig.master().debug_values().disable_voice_suspend.store(true);
    play(100, 0x90 | (60 << 8) | (100 << 16));
    play(2000, 0x80 | (60 << 8));
    rig.run(9600);
    EXPECT_EQ(suspended_voices(rig.container()), 0);
}

// A note played again while its voice still sounds cuts that voice short (its envelope falls to
// silence within a few samples) while the new note starts on another voice, instead of letting
// the old one ring on through its full release beside the new attack.
TEST(PolyphonyEnvelopes, ARestartedNoteCutsItsOldVoiceShort) {
    test::module_rig rig{rate, 64};
    rig.container().polyphony = 2;
    ug_base* cv = rig.add("Midi to CV");
    ug_base* adsr = rig.add("ADSR");
    for (const char* p : {"Attack", "Decay", "Release"}) rig.set(adsr, p, "5"); // 0.3 s each
    rig.set(adsr, "Sustain", "10");
    rig.connect(cv, "Gate", adsr, "Gate");
    test::rig_capture* out = rig.capture(adsr, "Signal Out");
    test::rig_midi_source* midi = rig.midi_source(cv, "MIDI In");
    for (sample_time t : {100, 48000}) rig.at(t, [midi] { midi->send(0x90 | (60 << 8) | (100 << 16)); });
    rig.run(48000 + 4800);
    EXPECT_NEAR(out->samples[47000], 1.0f, 1e-3f);
    // The old voice is silent a block after the restart; the new one has barely begun its attack.
    EXPECT_LT(out->samples[48000 + 3 * 64], 0.05f);
    EXPECT_GT(out->samples.back(), 0.2f);
}

// The limit's 16-bit field can hold what the container's plug never offers (a stored count that
// wrapped, 0, a negative one): the engine makes voices only within the plug's range, 1 to 128.
TEST(PolyphonyLimit, VoicesAreMadeOnlyWithinOneTo128) {
    struct Case {
        int16_t limit;
        int32_t voices;
    };
    for (const Case& c : {Case{16960, 128}, Case{129, 128}, Case{0, 1}, Case{-3, 1}, Case{7, 7}}) {
        SCOPED_TRACE(c.limit);
        test::module_rig rig{rate, 64};
        rig.container().polyphony = c.limit;
        ug_base* cv = rig.add("Midi to CV");
        ug_base* osc = rig.add("Oscillator");
        rig.connect(cv, "Pitch", osc, "Pitch");
        rig.capture(osc, "Audio Out");
        rig.start();
        EXPECT_EQ(rig.container().voice_count(), c.voices);
    }
}

} // namespace
} // namespace kv

// The SoundFont oscillator driven through the module rig with a small bank written for each test:
// the note starts on its gate sample, plays at the pitch asked, picks its zone by velocity, and
// ends (or keeps looping) as the zone's loop mode says.

#include "modules/sound/sf2_builder.h"
#include "modules/sound/soundfont_osc.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::soundfont_osc_test {
namespace {

using test::module_rig;
using test::rig_capture;
using test::sf2_builder;

constexpr float rate = 44100.0f;
constexpr int16_t dc_level = 16384; // plays as 0.125
constexpr uint32_t dc_start = 410;
constexpr uint32_t dc_length = 50;
constexpr uint32_t pair_start = 520;

// Sample 0: four periods of a 441 Hz sine recorded at 44100 Hz, root key 69, looping over its
// middle two periods. Sample 1: a short constant, never looping. Velocities up to 63 play the sine
// (with the given loop mode, and tuned by the coarse and fine tune given and the sine's own pitch
// correction, where not 0), 64 and up the constant.
std::string write_bank(int16_t sine_modes, int16_t coarse = 0, int16_t fine = 0, int8_t correction = 0) {
    sf2_builder b;
    for (int i = 0; i < 400; ++i)
        b.data.push_back(
            static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * i / 100.0))));
    b.data.resize(dc_start, 0);
    b.data.resize(dc_start + dc_length, dc_level);
    b.data.resize(dc_start + dc_length + 50, 0);
    // A stereo pair of constants (right +, left -) and a sample marked as kept in ROM.
    b.data.resize(pair_start + dc_length, dc_level / 2);
    b.data.resize(pair_start + dc_length + 10, 0);
    b.data.resize(pair_start + 2 * dc_length + 10, static_cast<int16_t>(-dc_level / 2));
    b.data.resize(pair_start + 2 * dc_length + 60, 0);
    constexpr uint32_t l = pair_start + dc_length + 10;
    b.samples = {{"sine", 0, 400, 100, 300, 44100, 69, correction},
                 {"flat", dc_start, dc_start + dc_length, dc_start, dc_start + dc_length, 44100, 60},
                 {"R", pair_start, pair_start + dc_length, pair_start, pair_start + dc_length, 44100, 100, 0,
                  3, sf_right_sample},
                 {"L", l, l + dc_length, l, l + dc_length, 44100, 100, 0, 2, sf_left_sample},
                 {"rom", 0, 50, 0, 50, 44100, 90, 0, 0, sf_rom_sample | sf_mono_sample}};
    // Later zones win where ranges overlap: keys 90..99 find the ROM sample, 100 and up the pair
    // (through its left sample).
    b.instruments = {{"i",
                      {{{sf_gen::velocity_range, sf2_builder::range(0, 63)},
                        {sf_gen::coarse_tune, coarse},
                        {sf_gen::fine_tune, fine},
                        {sf_gen::sample_modes, sine_modes},
                        {sf_gen::sample_id, 0}},
                       {{sf_gen::velocity_range, sf2_builder::range(64, 127)}, {sf_gen::sample_id, 1}},
                       {{sf_gen::key_range, sf2_builder::range(90, 99)}, {sf_gen::sample_id, 4}},
                       {{sf_gen::key_range, sf2_builder::range(100, 127)}, {sf_gen::sample_id, 3}}}}};
    b.presets = {{"p", 0, 0, {{{sf_gen::instrument, 0}}}}};
    std::string path = (std::filesystem::temp_directory_path() /
                        ("kv_sf_osc_" + std::to_string(sine_modes) + "_" + std::to_string(coarse) + "_" +
                         std::to_string(fine) + "_" + std::to_string(correction) + ".sf2"))
                           .string();
    const std::vector<uint8_t> bytes = b.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The frequency of a periodic signal from its first and last rising zero crossings.
double frequency(const std::vector<float>& s, size_t from) {
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < s.size(); ++i) {
        if (!(s[i - 1] < 0.0f && s[i] >= 0.0f)) continue;
        const double at = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
        if (first < 0.0) first = at;
        last = at;
        ++crossings;
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * static_cast<double>(rate) / (last - first);
}

// The stream states sent after the one every output reports at open.
std::vector<rig_capture::state_change> note_states(const rig_capture& c) {
    std::vector<rig_capture::state_change> out;
    for (const auto& s : c.states)
        if (s.time > 0) out.push_back(s);
    return out;
}

double cents(double f, double want) {
    return 1200.0 * std::log2(f / want);
}

TEST(SoundFontOscillator, PlaysTheZoneAtThePitchOfItsInput) {
    struct pitch_case {
        const char* name;
        float pitch; // sample units
        bool streamed;
        double want_hz;
    };
    const pitch_case cases[] = {
        {"5 V is the root key", 0.5f, false, 441.0},
        {"6 V is an octave up", 0.6f, false, 882.0},
        {"4.5 V is half an octave down", 0.45f, false, 441.0 / std::numbers::sqrt2},
        {"a streamed pitch follows each sample", 0.6f, true, 882.0},
        {"a semitone is a twelfth of a volt", 0.5f + 1.0f / 120.0f, true, 441.0 * std::exp2(1.0 / 12.0)},
    };
    const std::string bank = write_bank(1);
    for (const pitch_case& c : cases) {
        SCOPED_TRACE(c.name);
        module_rig rig(rate, 96);
        ug_base* osc = rig.add("Soundfont Oscillator");
        ASSERT_NE(osc, nullptr);
        rig.set(osc, "Unused", bank);
        rig.source(osc, "Velocity", 0.2f);
        auto* pitch = rig.source(osc, "Pitch", c.pitch);
        if (c.streamed) pitch->stream([p = c.pitch](sample_time) { return p; });
        auto* gate = rig.source(osc, "Gate", 0.0f);
        rig_capture* left = rig.capture(osc, "Left (mono)");
        rig_capture* right = rig.capture(osc, "Right");
        rig.at(100, [&] { gate->hold(0.5f); });
        rig.run(22100);
        EXPECT_NEAR(cents(frequency(left->samples, 1100), c.want_hz), 0.0, 0.5);
        EXPECT_EQ(left->samples, right->samples) << "a mono sample sounds on both outputs";
    }
}

// The zone's coarse (semitones) and fine (cents) tune and its sample's pitch correction (cents)
// raise the pitch it plays by their sum.
TEST(SoundFontOscillator, TuningAndTheSamplesCorrectionMoveThePitchByTheirCents) {
    struct tune_case {
        int16_t coarse, fine;
        int8_t correction;
        double cents;
    };
    const tune_case cases[] = {{2, 0, 0, 200.0},  {0, -50, 0, -50.0}, {-1, 30, 0, -70.0},
                               {1, 25, 0, 125.0}, {0, 0, -20, -20.0}, {1, -10, 35, 125.0}};
    for (const tune_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.coarse) + " semitones, " + std::to_string(c.fine) +
                     " cents, corrected by " + std::to_string(c.correction));
        module_rig rig(rate, 96);
        ug_base* osc = rig.add("Soundfont Oscillator");
        ASSERT_NE(osc, nullptr);
        rig.set(osc, "Unused", write_bank(1, c.coarse, c.fine, c.correction));
        rig.source(osc, "Velocity", 0.2f);
        rig.source(osc, "Pitch", 0.5f);
        auto* gate = rig.source(osc, "Gate", 0.0f);
        rig_capture* left = rig.capture(osc, "Left (mono)");
        rig.at(100, [&] { gate->hold(0.5f); });
        rig.run(22100);
        EXPECT_NEAR(cents(frequency(left->samples, 1100), 441.0), c.cents, 1.0);
    }
}

// The constant zone (velocity above 63) starts on the gate's sample, plays its 50 samples at the
// root key's speed and then stops; a low velocity picks the sine instead.
TEST(SoundFontOscillator, TheGateSampleStartsTheZoneOfTheVelocity) {
    struct gate_case {
        const char* name;
        bool streamed_gate;
        float velocity;
        bool flat;
    };
    const gate_case cases[] = {
        {"static gate, 8 V velocity", false, 0.8f, true},
        {"streamed gate rising inside a block", true, 0.8f, true},
        {"2 V velocity picks the other zone", true, 0.2f, false},
    };
    const std::string bank = write_bank(0);
    constexpr sample_time on = 150; // inside the second block of 96
    for (const gate_case& c : cases) {
        SCOPED_TRACE(c.name);
        module_rig rig(rate, 96);
        ug_base* osc = rig.add("Soundfont Oscillator");
        ASSERT_NE(osc, nullptr);
        rig.set(osc, "Unused", bank);
        rig.source(osc, "Velocity", c.velocity);
        rig.source(osc, "Pitch", 0.5f - 9.0f / 120.0f); // key 60, the flat sample's root
        auto* gate = rig.source(osc, "Gate", 0.0f);
        if (c.streamed_gate)
            gate->stream([](sample_time t) { return t >= on ? 0.3f : -0.1f; });
        else
            rig.at(on, [&] { gate->hold(0.3f); });
        rig_capture* left = rig.capture(osc, "Left (mono)");
        rig.run(1000);
        ASSERT_EQ(left->samples.size(), 1000U);
        EXPECT_EQ(left->samples[on - 1], 0.0f);
        const auto states = note_states(*left);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), (rig_capture::state_change{on, ST_RUN}));
        if (c.flat) {
            for (sample_time t = on; t < on + dc_length; ++t)
                ASSERT_NEAR(left->samples[t], 0.125f, 1e-6f) << t;
            EXPECT_EQ(left->samples[on + dc_length], 0.0f);
            EXPECT_EQ(states.back(), (rig_capture::state_change{on + sample_time{dc_length}, ST_STOP}));
        } else {
            EXPECT_NEAR(left->samples[on], 0.0f, 1e-6f); // the sine starts at 0
            EXPECT_GT(std::abs(left->samples[on + 25]), 0.05f);
        }
    }
}

// Gate low never cuts a note: a loop-while-held zone plays through to its end once released, an
// always-looping zone keeps going.
TEST(SoundFontOscillator, ReleasingTheGateEndsOnlyTheHoldOfTheLoop) {
    struct release_case {
        const char* name;
        int16_t modes;
        bool stops;
    };
    const release_case cases[] = {
        {"loop while held plays to its end", 3, true},
        {"loop always keeps looping", 1, false},
    };
    constexpr sample_time off = 5000;
    for (const release_case& c : cases) {
        SCOPED_TRACE(c.name);
        module_rig rig(rate, 96);
        ug_base* osc = rig.add("Soundfont Oscillator");
        ASSERT_NE(osc, nullptr);
        rig.set(osc, "Unused", write_bank(c.modes));
        rig.source(osc, "Velocity", 0.2f);
        rig.source(osc, "Pitch", 0.5f);
        auto* gate = rig.source(osc, "Gate", 0.0f);
        rig.at(100, [&] { gate->hold(0.5f); });
        rig.at(off, [&] { gate->hold(0.0f); });
        rig_capture* right = rig.capture(osc, "Right");
        rig.run(8000);
        const auto states = note_states(*right);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), (rig_capture::state_change{100, ST_RUN}));
        EXPECT_GT(std::abs(right->samples[off - 25]), 0.05f) << "still looping while held";
        if (c.stops) {
            ASSERT_EQ(states.size(), 2U);
            // At most one pass of the loop plus the tail after it.
            EXPECT_EQ(states.back().state, ST_STOP);
            EXPECT_GT(states.back().time, off);
            EXPECT_LE(states.back().time, off + 300);
            EXPECT_EQ(right->samples.back(), 0.0f);
        } else {
            EXPECT_EQ(states.size(), 1U);
            EXPECT_GT(std::abs(right->samples[7975]), 0.05f);
        }
    }
}

// A pair whose zone names its left sample still plays the left one on "Left (mono)"; a ROM
// sample plays nothing and marks the module until a note finds a sample in the file.
TEST(SoundFontOscillator, APairKeepsItsSidesAndARomSampleIsMarked) {
    module_rig rig(rate, 96);
    ug_base* osc = rig.add("Soundfont Oscillator");
    ASSERT_NE(osc, nullptr);
    auto* sf = dynamic_cast<ug_osc_sf*>(osc);
    ASSERT_NE(sf, nullptr);
    rig.set(osc, "Unused", write_bank(0));
    rig.source(osc, "Velocity", 0.2f);
    auto* pitch = rig.source(osc, "Pitch", 0.5f + 31.0f / 120.0f); // key 100
    auto* gate = rig.source(osc, "Gate", 0.0f);
    rig_capture* left = rig.capture(osc, "Left (mono)");
    rig_capture* right = rig.capture(osc, "Right");
    rig.at(100, [&] { gate->hold(0.5f); });
    rig.at(200, [&] { gate->hold(0.0f); });
    rig.at(210, [&] { pitch->hold(0.5f + 23.0f / 120.0f); }); // key 92: the ROM sample
    rig.at(220, [&] { gate->hold(0.5f); });
    rig.run(300);
    EXPECT_NEAR(left->samples[120], -0.0625f, 1e-6f);
    EXPECT_NEAR(right->samples[120], 0.0625f, 1e-6f);
    EXPECT_EQ(sf->rom_flag(), 1);
    EXPECT_EQ(left->samples[250], 0.0f);
    rig.at(310, [&] { gate->hold(0.0f); });
    rig.at(320, [&] { pitch->hold(0.5f + 31.0f / 120.0f); });
    rig.at(330, [&] { gate->hold(0.5f); });
    rig.run(100);
    EXPECT_EQ(sf->rom_flag(), 0);
    EXPECT_NEAR(right->samples[350], 0.0625f, 1e-6f);
}

// A file that is no bank is reported, and notes then play nothing.
TEST(SoundFontOscillator, AFileThatIsNoBankIsReportedAndStaysSilent) {
    const std::string junk = (std::filesystem::temp_directory_path() / "kv_sf_osc_junk.sf2").string();
    std::ofstream(junk, std::ios::binary) << "RIFF0000sfbk not a bank";
    for (const std::string& path : {junk, std::string("/nonexistent/kv_sf_osc.sf2")}) {
        SCOPED_TRACE(path);
        module_rig rig(rate, 96);
        ug_base* osc = rig.add("Soundfont Oscillator");
        ASSERT_NE(osc, nullptr);
        rig.set(osc, "Unused", path);
        auto* sf = dynamic_cast<ug_osc_sf*>(osc);
        ASSERT_NE(sf, nullptr);
        EXPECT_NE(sf->banks().load_error().find(path), std::string::npos) << sf->banks().load_error();
        auto* gate = rig.source(osc, "Gate", 0.0f);
        rig.at(50, [&] { gate->hold(0.5f); });
        rig_capture* left = rig.capture(osc, "Left (mono)");
        rig.run(300);
        EXPECT_EQ(sf->bank(), nullptr);
        EXPECT_TRUE(note_states(*left).empty());
        for (const float s : left->samples) ASSERT_EQ(s, 0.0f);
    }
}

} // namespace
} // namespace kv::soundfont_osc_test

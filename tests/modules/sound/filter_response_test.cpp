// The filters' frequency responses, measured from impulse responses the catalogue's modules
// render: against their analytic responses and the ladder's textbook difference equation in Python
// (filter_reference.py), and against sox's filters at the same settings.

#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

std::string text(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

// Settings as document texts (volts for audio plugs).
using settings = std::vector<std::pair<std::string, std::string>>;

// What each named output of the module gives for `input` (played from sample 0, its last sample
// repeated), over count samples.
std::vector<std::vector<float>> render(const std::string& id, const settings& s,
                                       const std::vector<std::string>& outputs, std::vector<float> input,
                                       int64_t count, float rate) {
    test::module_rig rig(rate, 64);
    ug_base* filter = rig.add(id);
    for (const auto& [plug, value] : s) rig.set(filter, plug, value);
    test::rig_source* signal = rig.source(filter, "Signal", 0.0f);
    std::vector<test::rig_capture*> captures;
    for (const std::string& o : outputs) captures.push_back(rig.capture(filter, o));
    rig.at(0, [signal, in = std::move(input)]() mutable { signal->play(std::move(in)); });
    rig.run(count);
    std::vector<std::vector<float>> out;
    for (test::rig_capture* c : captures) out.push_back(c->samples);
    return out;
}

std::vector<float> impulse(float amplitude = 1.0f) {
    return {amplitude, 0.0f};
}

void expect_judge(const std::string& command, const std::string& arguments) {
    const test::judge_result r = test::run_python("filter_reference.py", command + " " + arguments);
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The two-pole recursion at exact table pitches, the kHz scale and the cutoff bounded by the
// resonance limit; all four outputs at once, and the low-pass-only and high-pass-only routines.
TEST(FilterResponse, StateVariableMatchesItsStateSpaceResponse) {
    struct row {
        double pitch_volts;
        double resonance_volts;
        int freq_scale;
        double expected_hz; // before the limit
        double limit;
    };
    const double rate = 44100.0;
    const row rows[] = {
        {5.0, 5.0, 0, 440.0, 1.1742},                          // 5 V = 440 Hz, resonance 0.5
        {6.015625, 0.0, 0, 440.0 * std::exp2(1.015625), 0.78}, // table entry 308, q = 2
        {2.0, 9.0, 1, 2000.0, 0.1 * (7.8 + 460 * (0.009 + 460 * 0.000025))},
        {9.4921875, 0.0, 0, 440.0 * std::exp2(4.4921875), 0.78}, // bounded by the limit, about 5475 Hz
        {-1.0, 3.0, 0, 440.0 * std::exp2(-6.0), 1.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("pitch " + text(r.pitch_volts) + " V, resonance " + text(r.resonance_volts) + " V");
        const double res = std::min(r.resonance_volts / 10.0, 0.9992);
        // The filter's coefficients are single precision.
        const float q = 2.0f - 2.0f * static_cast<float>(res);
        const auto f = static_cast<float>(std::min(r.expected_hz * 6.2831855 / rate, r.limit));
        const settings s = {{"Pitch", text(r.pitch_volts)},
                            {"Resonance", text(r.resonance_volts)},
                            {"Freq Scale", std::to_string(r.freq_scale)}};
        const auto all = render("SV Filter", s, {"Low Pass", "Hi Pass", "Band Pass", "Band Reject"},
                                impulse(), 16384, static_cast<float>(rate));
        test::TempDir dir;
        const char* names[] = {"low", "high", "band", "reject"};
        for (size_t o = 0; o < 4; ++o) {
            SCOPED_TRACE(names[o]);
            test::write_floats(dir / "h.raw", all[o]);
            expect_judge("svf", (dir / "h.raw") + " 44100 " + text(f) + " " + text(q) + " " + names[o]);
        }
        // The routines that write only the wired output give the same samples.
        EXPECT_EQ(render("SV Filter", s, {"Low Pass"}, impulse(), 16384, static_cast<float>(rate))[0],
                  all[0]);
        EXPECT_EQ(render("SV Filter", s, {"Hi Pass"}, impulse(), 16384, static_cast<float>(rate))[0], all[1]);
    }
}

TEST(FilterResponse, OnePoleMatchesItsTransferFunction) {
    struct row {
        const char* id;
        double pitch_volts;
        int freq_scale;
        double hz;
    };
    const row rows[] = {
        {"1 Pole LP", 5.0, 0, 440.0},
        {"1 Pole HP", 5.0, 0, 440.0},
        {"1 Pole LP", 5.0, 1, 5000.0},
        {"1 Pole HP", 2.0, 1, 2000.0},
        {"1 Pole LP", -1.0, 0, 440.0 * std::exp2(-6.0)},
        {"1 Pole LP", 50.0, 1, 44100.0 * 0.495}, // cut to the top frequency
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.id) + " " + text(r.pitch_volts) + " V scale " +
                     std::to_string(r.freq_scale));
        const auto h =
            render(r.id, {{"Pitch", text(r.pitch_volts)}, {"Freq Scale", std::to_string(r.freq_scale)}},
                   {"Output"}, impulse(), 65536, 44100.0f)[0];
        test::TempDir dir;
        test::write_floats(dir / "h.raw", h);
        expect_judge("onepole", (dir / "h.raw") + " 44100 " + text(r.hz) + " " +
                                    (std::string(r.id) == "1 Pole HP" ? "1" : "0"));
    }
}

TEST(FilterResponse, AllPassHasUnitGainAndItsPhase) {
    struct row {
        double pitch_volts;
        double resonance_volts;
        int freq_scale;
        double hz;
        double width;
        double gain_tolerance = 1e-5;
        double phase_tolerance = 0.01;
    };
    // The phase differs from the exact poles by the coefficient tables' interpolation (a few
    // milliradians). Far below 20 Hz the single-precision recursion itself stops being exactly
    // all-pass: its states grow as 1 / (1 - R)^2 and the output is their small difference.
    const row rows[] = {
        {5.0, 5.0, 0, 440.0, 1.25},
        {1.0, 0.0, 1, 1000.0, 0.5},
        {6.5, 20.0, 0, 440.0 * std::exp2(1.5), 3.5},
        {-0.3, 5.0, 0, 440.0 * std::exp2(-5.3), 1.25, 2e-3, 0.05}, // negative pitch: computed directly
        {40.0, 5.0, 1, 22050.0, 1.25},                             // at half the rate
    };
    for (const row& r : rows) {
        SCOPED_TRACE("pitch " + text(r.pitch_volts) + " V");
        const auto h = render("All Pass",
                              {{"Pitch", text(r.pitch_volts)},
                               {"Resonance", text(r.resonance_volts)},
                               {"Freq Scale", std::to_string(r.freq_scale)}},
                              {"Output"}, impulse(), 65536, 44100.0f)[0];
        test::TempDir dir;
        test::write_floats(dir / "h.raw", h);
        expect_judge("allpass", (dir / "h.raw") + " 44100 " + text(r.hz) + " " + text(r.width) + " " +
                                    text(r.gain_tolerance) + " " + text(r.phase_tolerance));
    }
}

TEST(FilterResponse, ParametricEqualiserMatchesThePeakingFormula) {
    struct row {
        double pitch_volts;
        double octaves;
        double db;
        int freq_scale;
        double hz;
    };
    const row rows[] = {
        {5.0, 1.0, 6.0, 0, 440.0},
        {1.0, 2.0, 10.0, 1, 1000.0},
        {6.0, 0.5, -12.0, 0, 880.0},
        {0.5, 3.0, 0.0, 1, 500.0}, // no gain: flat
    };
    for (const row& r : rows) {
        SCOPED_TRACE("centre " + text(r.hz) + " Hz, " + text(r.db) + " dB");
        const auto h = render("Parametric EQ",
                              {{"Pitch", text(r.pitch_volts)},
                               {"Resonance", text(r.octaves)},
                               {"Boost/Cut", text(r.db / 10.0)},
                               {"Freq Scale", std::to_string(r.freq_scale)}},
                              {"Output"}, impulse(), 65536, 48000.0f)[0];
        test::TempDir dir;
        test::write_floats(dir / "h.raw", h);
        expect_judge("peq",
                     (dir / "h.raw") + " 48000 " + text(r.hz) + " " + text(r.octaves) + " " + text(r.db));
    }
}

// The ladder judged as the textbook has it: four one-pole stages with the output fed back, its
// cutoff from the pitch (1 V per octave about 440 Hz at 5 V and bounded at 10 V, or 1 V per kHz
// bounded below half the rate). A quiet noise burst, then silence, stays clear of the clipper,
// so the output is the linear ladder's; impulse responses show the gain at DC, the resonance
// peak at the cutoff and the fall of 24 dB per octave.
TEST(FilterResponse, LadderIsTheFourStageLadderWithFeedback) {
    const auto octaves = [](double volts) { return 440.0 * std::pow(2.0, volts - 5.0); };
    struct row {
        double pitch_volts;
        bool per_khz;
        double hz;
        double resonance_volts;
    };
    const row rows[] = {
        {5.0, false, 440.0, 5.0},
        {6.25, false, octaves(6.25), 9.0},
        {3.125, false, octaves(3.125), 0.0},
        {12.0, false, octaves(10.0), 3.0},
        {-1.0, false, octaves(-1.0), 2.0},
        {1.5, true, 1500.0, 8.0},
        {30.0, true, 44100.0 * 0.495, 0.0},
    };
    const auto settings_of = [](const row& r) {
        return settings{{"Freq Scale", r.per_khz ? "1" : "0"},
                        {"Pitch", text(r.pitch_volts)},
                        {"Resonance", text(r.resonance_volts)}};
    };
    for (const row& r : rows) {
        SCOPED_TRACE("pitch " + text(r.pitch_volts) + (r.per_khz ? " V (kHz)" : " V") + ", resonance " +
                     text(r.resonance_volts) + " V");
        std::vector<float> in(3000, 0.0f);
        uint32_t seed = 12345;
        for (size_t i = 0; i < 1500; ++i) {
            seed = seed * 1664525u + 1013904223u;
            in[i] = 1e-4f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
        const auto out = render("Moog Filter", settings_of(r), {"Output"}, in, 3000, 44100.0f)[0];
        test::TempDir dir;
        test::write_floats(dir / "in.raw", in);
        test::write_floats(dir / "out.raw", out);
        expect_judge("ladder", (dir / "in.raw") + " " + (dir / "out.raw") + " 44100 " + text(r.hz) + " " +
                                   text(r.resonance_volts / 10.0));
    }
    const row impulses[] = {{3.0, false, 110.0, 0.0},
                            {5.0, false, 440.0, 9.0},
                            {2.0, true, 2000.0, 9.0},
                            {7.0, false, 1760.0, 8.0}};
    for (const row& r : impulses) {
        SCOPED_TRACE("impulse, cutoff " + text(r.hz) + " Hz, resonance " + text(r.resonance_volts) + " V");
        // Small enough to stay clear of the clipper, and scaled back to a unit impulse's response.
        std::vector<float> h =
            render("Moog Filter", settings_of(r), {"Output"}, impulse(0.001f), 65536, 48000.0f)[0];
        for (float& s : h) s *= 1000.0f;
        test::TempDir dir;
        test::write_floats(dir / "h.raw", h);
        expect_judge("points",
                     (dir / "h.raw") + " 48000 " + text(r.hz) + " " + text(r.resonance_volts / 10.0));
        if (r.resonance_volts == 0.0) expect_judge("slope", (dir / "h.raw") + " 48000 " + text(r.hz));
    }
}

// Driven hard, the last stage's cubic y - y^3 / 6 holds the output within its turning point,
// 2 sqrt(2) / 3, whatever the resonance; without much feedback pulling it back, close to it.
TEST(FilterResponse, TheLadderOverdrivesIntoTheCubicsBound) {
    std::vector<float> in(8000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 4.0f * static_cast<float>(
                           std::sin(2.0 * std::numbers::pi * 110.0 * static_cast<double>(i) / 44100.0));
    const double bound = 2.0 * std::sqrt(2.0) / 3.0;
    struct row {
        double resonance_volts;
        bool reaches;
    };
    for (const row r : {row{0.0, true}, row{5.0, true}, row{9.0, false}}) {
        SCOPED_TRACE("resonance " + text(r.resonance_volts) + " V");
        const auto out = render("Moog Filter", {{"Pitch", "6"}, {"Resonance", text(r.resonance_volts)}},
                                {"Output"}, in, 8000, 44100.0f)[0];
        float peak = 0.0f;
        for (float s : out) {
            ASSERT_TRUE(std::isfinite(s));
            peak = std::max(peak, std::fabs(s));
        }
        EXPECT_LE(peak, bound + 1e-6);
        if (r.reaches) {
            EXPECT_GT(peak, 0.9 * bound);
        }
    }
}

// sox's single-pole low pass and its peaking equaliser on the same impulse.
TEST(FilterResponse, AgreesWithSox) {
    struct row {
        const char* id;
        settings s;
        const char* effect;
    };
    const row rows[] = {
        {"1 Pole LP", {{"Pitch", "1"}, {"Freq Scale", "1"}}, "lowpass -1 1000"},
        {"Parametric EQ",
         {{"Pitch", "1"}, {"Resonance", "2"}, {"Boost/Cut", "1"}, {"Freq Scale", "1"}},
         "equalizer 1000 2o +10"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.effect);
        test::TempDir dir;
        std::vector<float> pulse(65536, 0.0f);
        pulse[0] = 0.1f;
        test::write_floats(dir / "in.raw", pulse);
        const test::judge_result sox = test::run_judge("sox -D -t f32 -r 48000 -c 1 '" + (dir / "in.raw") +
                                                       "' -t f32 '" + (dir / "sox.raw") + "' " + r.effect);
        ASSERT_EQ(sox.exit_code, 0) << sox.output;
        test::write_floats(dir / "ours.raw",
                           render(r.id, r.s, {"Output"}, impulse(0.1f), 65536, 48000.0f)[0]);
        expect_judge("compare", (dir / "ours.raw") + " " + (dir / "sox.raw") + " 48000");
    }
}

} // namespace
} // namespace kv

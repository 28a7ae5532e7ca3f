// The oscillator against judges outside its code: a float64 port of its table algorithm, pitch
// and harmonic measurements and noise checks in Python (osc_reference.py), run on what the rig
// rendered through the catalogue's module.

#include "modules/sound/oscillator.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::oscillator_test {
namespace {

using test::module_rig;

std::string text(double v) {
    char buffer[64];
    // Nine significant digits are enough to bring a float back unchanged, so the module and the
    // Python judge work from the same single-precision number.
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

// An oscillator with static settings, rendered for `count` samples.
struct osc_settings {
    // The defaults matter to the tests: some pass 44100 to the judge as a literal, which has to
    // agree with this rate.
    float rate = 44100.0f;
    int32_t block = 64;
    // Index into the Waveform list: 0 sine, 1 saw, 2 ramp, 3 triangle, 4 pulse, 5 white noise, 6
    // pink noise.
    int wave = 1;
    // In volts, as the plugs are set. Signals inside the engine and the judge's arguments are a
    // tenth of that: 5.0 V is 0.5, or 440 Hz on the octave scale.
    double pitch_volts = 5.0;
    double width_volts = 0.0;
    bool smooth = true;
    int scale = 0;
};

// Builds a new rig for each call, so no phase, table choice or noise state carries over between
// renders. All plugs are set before the run, which keeps every input static from the first sample.
std::vector<float> render(const osc_settings& s, int64_t count) {
    module_rig rig(s.rate, s.block);
    ug_base* osc = rig.add("Oscillator");
    rig.set(osc, "Waveform", std::to_string(s.wave));
    rig.set(osc, "Pitch", text(s.pitch_volts));
    rig.set(osc, "Pulse Width", text(s.width_volts));
    rig.set(osc, "Smooth Peaks (Gibbs Effect)", s.smooth ? "1" : "0");
    rig.set(osc, "Freq Scale", std::to_string(s.scale));
    test::rig_capture* out = rig.capture(osc, "Audio Out");
    rig.run(count);
    return out->samples;
}

void expect_judge(const std::string& command, const std::string& arguments) {
    // The script judges by exit code: 0 is a pass, anything else fails the test with the script's
    // output as the message. On a pass the output is printed too, so the measured figures can be
    // read in the log.
    const test::judge_result r = test::run_python("osc_reference.py", command + " " + arguments);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    if (r.exit_code == 0) std::printf("    %s", r.output.c_str());
}

// Pins the module's record and its plugs in order. Name, direction, type, default text and flags
// are compared position by position, so adding, moving or renaming a plug fails here.
TEST(Oscillator, CatalogueRecordAndPlugList) {
    test::register_catalogue();
    const Module_Info* record = ModuleFactory::Instance().FindModule("Oscillator");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetFlags(), MI_STRUCTURE_VIEW | MI_ENGINE_PLUG_LIST);
    EXPECT_EQ(record->GetLegacyNumber(), 0);
    struct row {
        const char* name;
        int32_t direction;
        int32_t datatype;
        const char* default_text;
        int32_t flags;
    };
    const row rows[] = {
        {"Pitch", DR_IN, DT_FSAMPLE, "5", 0x1},
        {"Pulse Width", DR_IN, DT_FSAMPLE, "5", 0x1},
        {"Waveform", DR_IN, DT_ENUM, "1", 0x1},
        {"Audio Out", DR_OUT, DT_FSAMPLE, "0", 0},
        {"Sync", DR_IN, DT_FSAMPLE, "0", 0x1},
        {"Phase Mod", DR_IN, DT_FSAMPLE, "0", 0x1},
        {"Freq Scale", DR_PARAMETER, DT_ENUM, "0", 0},
        {"PM Depth", DR_IN, DT_FSAMPLE, "5", 0x1},
        {"Smooth Peaks (Gibbs Effect)", DR_PARAMETER, DT_BOOL, "1", 0},
        {"Sync X-Fade (Anti Alias)", DR_PARAMETER, DT_BOOL, "1", 0},
    };
    const InterfaceObjectArray& plugs = record->GetPlugs();
    // Must stop the test on a mismatch, since the loop below indexes rows by the plug count.
    ASSERT_EQ(plugs.size(), std::size(rows));
    for (size_t i = 0; i < plugs.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(plugs[i].get_name(), rows[i].name);
        EXPECT_EQ(plugs[i].get_direction(), rows[i].direction);
        EXPECT_EQ(plugs[i].get_datatype(), rows[i].datatype);
        EXPECT_EQ(plugs[i].get_default(), rows[i].default_text);
        EXPECT_EQ(plugs[i].get_flags(), rows[i].flags);
    }
    EXPECT_EQ(plugs[2].get_metadata(), "Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise");
    EXPECT_EQ(plugs[6].get_metadata(), "1 Volt/Octave, 1 Volt/kHz ");
}

// The pitch table lands on the octaves exactly and saturates instead of wrapping.
TEST(Oscillator, PitchConversionEdges) {
    const osc_pitch_lookup& lookup = fill_osc_pitch_lookup(44100.0f);
    auto inc = [&](float p, int scale = 0) { return pitch_to_increment(p, scale, lookup, 44100.0f); };
    // A whole cycle is 2^32 phase units, so 1 Hz at 44100 is about 97391.55 units a sample and 440
    // Hz about 42852281.
    const double per_hz = 4294967296.0 / 44100.0;
    // The table's single-precision 0.8 puts every pitch 1.2e-7 V sharp: 8e-8 of the frequency.
    EXPECT_NEAR(inc(0.5f), 440.0 * per_hz, 440.0 * per_hz * 1.5e-7);
    EXPECT_NEAR(inc(0.0f), 13.75 * per_hz, 1.0); // the octave shift truncates
    EXPECT_EQ(inc(1.7f), 0xFFFFFFFFu);           // 17 V and up
    EXPECT_EQ(inc(100.0f), 0xFFFFFFFFu);
    EXPECT_EQ(inc(-2.4f), 0u); // octave -24 and below
    EXPECT_EQ(inc(std::numeric_limits<float>::infinity()), 0xFFFFFFFFu);
    EXPECT_EQ(inc(-std::numeric_limits<float>::infinity()), 0u);
    // A pitch that is not a number counts as 0 V on this scale, and likewise on the linear one
    // below, where 0 V is 0 Hz.
    EXPECT_EQ(inc(std::nanf("")), inc(0.0f));
    // 1 V/kHz: nothing below 0 Hz, never above half the rate.
    EXPECT_EQ(inc(-0.1f, 1), 0u);
    EXPECT_EQ(inc(std::nanf(""), 1), 0u);
    // 5.0 is 50 V, or 50 kHz, well over half of 44100, so the result is held at exactly 2^31, half
    // a cycle a sample.
    EXPECT_EQ(inc(5.0f, 1), 2147483648u);
    // The float 0.1f is slightly above 0.1. Using its real value matters: the plain double 0.1
    // would be about 1.5 units lower, outside the tolerance of 0.5.
    EXPECT_NEAR(inc(0.1f, 1), 10000.0 * static_cast<double>(0.1f) * per_hz, 0.5);
}

// Every table waveform, static pitch, sample for sample against the float64 port.
TEST(Oscillator, TableWavesMatchTheFloat64Port) {
    // Columns are rate, block, wave, pitch, width, smooth and scale. The row with scale 1 reads
    // its 0.1234 V as 123.4 Hz; the last one, 10.3 V, is about 17.3 kHz and still below the top of
    // the tables.
    const osc_settings rows[] = {
        {44100.0f, 64, 0, 5.0, 0.0, true, 0},    {44100.0f, 64, 1, 5.0, 0.0, true, 0},
        {48000.0f, 96, 1, 2.37, 0.0, true, 0},   {44100.0f, 64, 1, 7.9, 0.0, false, 0},
        {44100.0f, 32, 2, 4.1, 0.0, true, 0},    {96000.0f, 64, 3, 6.3, 0.0, false, 0},
        {44100.0f, 64, 4, 5.5, 0.0, true, 0},    {44100.0f, 96, 4, 3.2, 7.5, true, 0},
        {44100.0f, 64, 4, 4.0, -10.0, false, 0}, {48000.0f, 64, 1, 0.1234, 0.0, true, 1},
        {44100.0f, 64, 3, 9.6, 0.0, false, 0},   {44100.0f, 64, 1, 10.3, 0.0, true, 0},
    };
    for (const osc_settings& s : rows) {
        SCOPED_TRACE("wave " + std::to_string(s.wave) + " at " + text(s.pitch_volts) + " V");
        test::TempDir dir;
        test::write_floats(dir / "out.raw", render(s, 4096));
        // The width is rounded to float before it is printed, so the port starts from the
        // single-precision width.
        expect_judge("table", dir / "out.raw" + " " + text(s.rate) + " " + std::to_string(s.block) + " " +
                                  std::to_string(s.wave) + " " + text(s.pitch_volts / 10) + " " +
                                  text(static_cast<float>(s.width_volts / 10)) + " " +
                                  (s.smooth ? "1" : "0") + " " + std::to_string(s.scale));
    }
}

// f0 = 440 x 2^(V - 5) within 0.01 cent for saw, square, triangle and sine, at several rates.
TEST(Oscillator, FundamentalFollowsOneVoltPerOctave) {
    struct row {
        int wave;
        double volts;
        float rate;
    };
    const row rows[] = {
        {1, 5.0, 44100.0f}, {1, 1.3, 44100.0f},  {1, 8.21, 96000.0f}, {4, 5.77, 44100.0f}, {4, 2.5, 48000.0f},
        {3, 3.9, 44100.0f}, {3, 7.05, 96000.0f}, {0, 6.6, 48000.0f},  {0, 0.4, 44100.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("wave " + std::to_string(r.wave) + " at " + text(r.volts) + " V");
        const double hz = 440.0 * std::pow(2.0, r.volts - 5.0);
        // Long enough for 240 cycles but at least half a second, plus 64 spare samples. At 1.3 V,
        // about 33.9 Hz, the cycles decide and give some 312600 samples; at 8.21 V and 96000 Hz
        // they would take under 5700, so the half second decides.
        const auto count = static_cast<int64_t>(std::max(10.0 * 24.0 * r.rate / hz, 0.5 * r.rate)) + 64;
        osc_settings s;
        s.rate = r.rate;
        s.wave = r.wave;
        s.pitch_volts = r.volts;
        test::TempDir dir;
        test::write_floats(dir / "out.raw", render(s, count));
        expect_judge("pitch", dir / "out.raw" + " " + text(r.rate) + " " + text(hz));
    }
}

// Harmonic levels are those of the band-limited series of the table the pitch selects.
TEST(Oscillator, HarmonicsFollowTheBandLimitedSeries) {
    struct row {
        int wave;
        double volts;
        bool smooth;
    };
    const row rows[] = {{1, 3.1, true}, {1, 6.37, true}, {1, 5.5, false}, {3, 4.2, false}, {0, 5.3, true}};
    for (const row& r : rows) {
        SCOPED_TRACE("wave " + std::to_string(r.wave) + " at " + text(r.volts) + " V");
        osc_settings s;
        s.wave = r.wave;
        s.pitch_volts = r.volts;
        s.smooth = r.smooth;
        test::TempDir dir;
        // One second at the default rate plus 64 samples; the rate literal in the judge's
        // arguments relies on s.rate being left alone.
        test::write_floats(dir / "out.raw", render(s, 44100 + 64));
        expect_judge("harmonics", dir / "out.raw" + " 44100 " + std::to_string(r.wave) + " " +
                                      text(r.volts / 10) + " " + (r.smooth ? "1" : "0"));
    }
}

TEST(Oscillator, WhiteNoiseIsTheSharedGeneratorAndPinkFallsThreeDbPerOctave) {
    test::TempDir dir;
    const uint32_t seed = 0; // the engine's generator, new with the engine the render makes
    osc_settings white;
    white.wave = 5;
    // The judge is given the seed, so it can check the samples against the generator's own
    // sequence and not just their statistics. This holds because the oscillator is the one module
    // here that draws noise.
    test::write_floats(dir / "white.raw", render(white, 5000));
    expect_judge("white", dir / "white.raw" + " " + std::to_string(seed));

    osc_settings pink;
    pink.wave = 6;
    // 524288 samples, nearly 12 seconds: a spectral slope measured on noise is itself random, and
    // a long run is needed to steady it.
    test::write_floats(dir / "pink.raw", render(pink, 1 << 19));
    expect_judge("pink", dir / "pink.raw 44100");
}

// Two noise oscillators draw the next values of the one sequence, block by block.
TEST(Oscillator, NoiseOscillatorsShareOneGenerator) {
    module_rig rig(44100.0f, 64);
    // Read before the run, since rendering noise moves the generator on.
    const uint32_t seed = rig.master().noise_state;
    ug_base* a = rig.add("Oscillator");
    ug_base* b = rig.add("Oscillator");
    rig.set(a, "Waveform", "5");
    rig.set(b, "Waveform", "5");
    test::rig_capture* out_a = rig.capture(a, "Audio Out");
    test::rig_capture* out_b = rig.capture(b, "Audio Out");
    rig.run(640);
    std::vector<float> ab;
    std::vector<float> ba;
    // Rebuilds the order in which the values were drawn: 64 for one oscillator, then 64 for the
    // other, through all ten blocks. Both orders are built because the test doesn't fix which
    // oscillator the engine runs first.
    for (size_t block = 0; block < 10; ++block) {
        const auto from = static_cast<std::ptrdiff_t>(block * 64);
        ab.insert(ab.end(), out_a->samples.begin() + from, out_a->samples.begin() + from + 64);
        ab.insert(ab.end(), out_b->samples.begin() + from, out_b->samples.begin() + from + 64);
        ba.insert(ba.end(), out_b->samples.begin() + from, out_b->samples.begin() + from + 64);
        ba.insert(ba.end(), out_a->samples.begin() + from, out_a->samples.begin() + from + 64);
    }
    test::TempDir dir;
    test::write_floats(dir / "ab.raw", ab);
    test::write_floats(dir / "ba.raw", ba);
    const auto first =
        test::run_python("osc_reference.py", "white " + (dir / "ab.raw") + " " + std::to_string(seed));
    const auto second =
        test::run_python("osc_reference.py", "white " + (dir / "ba.raw") + " " + std::to_string(seed));
    // One match is enough. If each oscillator had a generator of its own, or both got the same
    // values, neither interleaving would follow the single sequence.
    EXPECT_TRUE(first.exit_code == 0 || second.exit_code == 0) << first.output << second.output;
}

// Hard sync to a streamed signal, with and without the crossfade, against the port.
TEST(Oscillator, HardSyncResetsAtTheInterpolatedCrossing) {
    for (const bool fade : {false, true}) {
        SCOPED_TRACE(fade ? "with crossfade" : "without crossfade");
        module_rig rig(44100.0f, 64);
        ug_base* osc = rig.add("Oscillator");
        rig.set(osc, "Waveform", "1");
        rig.set(osc, "Pitch", "5.3");
        rig.set(osc, "Sync X-Fade (Anti Alias)", fade ? "1" : "0");
        test::rig_source* sync = rig.source(osc, "Sync");
        std::vector<float> sync_signal(8000);
        // 151.3 Hz has a period of about 291.5 samples, so zero crossings fall at changing
        // fractions between samples. That is what tests the interpolation; a period of whole
        // samples would repeat the same fraction.
        for (size_t i = 0; i < sync_signal.size(); ++i)
            sync_signal[i] =
                static_cast<float>(-0.5 * std::sin(2 * M_PI * 151.3 * static_cast<double>(i) / 44100.0));
        sync->play(sync_signal);
        test::rig_capture* out = rig.capture(osc, "Audio Out");
        // Runs for exactly the length of the sync signal, so the two files given to the judge pair
        // up sample for sample. The 0.53 passed with them is the 5.3 V set above and has to change
        // with it.
        rig.run(static_cast<int64_t>(sync_signal.size()));
        test::TempDir dir;
        test::write_floats(dir / "out.raw", out->samples);
        test::write_floats(dir / "sync.raw", sync_signal);
        expect_judge("sync",
                     dir / "out.raw" + " " + (dir / "sync.raw") + " 44100 0.53 " + (fade ? "1" : "0"));
    }
}

// Phase modulation of a sine by a streamed signal at full and partial depth.
TEST(Oscillator, PhaseModulationMovesThePhaseByTheSignal) {
    for (const double depth_volts : {10.0, 3.7}) {
        SCOPED_TRACE(depth_volts);
        module_rig rig(48000.0f, 96);
        ug_base* osc = rig.add("Oscillator");
        rig.set(osc, "Waveform", "0");
        rig.set(osc, "Pitch", "4.5");
        rig.set(osc, "PM Depth", text(depth_volts));
        test::rig_source* pm = rig.source(osc, "Phase Mod");
        std::vector<float> pm_signal(6000, 0.0f);
        // The first 100 samples stay at zero, giving a stretch of plain sine. The modulation then
        // starts mid-cycle, jumping to about -0.36 at sample 100, so a sudden phase step is
        // covered as well as smooth movement.
        for (size_t i = 100; i < pm_signal.size(); ++i)
            pm_signal[i] =
                static_cast<float>(0.45 * std::sin(2 * M_PI * 311.0 * static_cast<double>(i) / 48000.0));
        pm->play(pm_signal);
        test::rig_capture* out = rig.capture(osc, "Audio Out");
        rig.run(static_cast<int64_t>(pm_signal.size()));
        test::TempDir dir;
        test::write_floats(dir / "out.raw", out->samples);
        test::write_floats(dir / "pm.raw", pm_signal);
        // The depth is passed as a fraction, 1.0 for 10 V and 0.37 for 3.7 V. The 0.45 before it
        // is the pitch of 4.5 V, not the amplitude of the modulating sine, which happens to have
        // the same value.
        expect_judge("pm", dir / "out.raw" + " " + (dir / "pm.raw") + " 48000 0.45 " +
                               text(static_cast<float>(depth_volts / 10)));
    }
}

// A pitch above the poorest table's reach fades to silence over 20 samples and stays there.
TEST(Oscillator, TooHighAPitchFadesToTheSilentTable) {
    module_rig rig(44100.0f, 64);
    ug_base* osc = rig.add("Oscillator");
    rig.set(osc, "Waveform", "1");
    test::rig_source* pitch = rig.source(osc, "Pitch", 0.5f);
    test::rig_capture* out = rig.capture(osc, "Audio Out");
    // 0.46 of the rate is above every table's top (0.445 of the rate).
    const float too_high = static_cast<float>((5.0 + std::log2(0.46 * 44100.0 / 440.0)) / 10.0);
    // The change comes at sample 1000 and not from the start, so a sounding table is playing that
    // can be faded out. The new pitch is about 10.53 V, or 20286 Hz.
    rig.at(1000, [&] { pitch->hold(too_high); });
    rig.run(2000);
    auto* o = dynamic_cast<ug_oscillator2*>(osc);
    ASSERT_NE(o, nullptr);
    // This bound marks the silent table: the check shows the oscillator has really switched
    // tables, not just that its output is zero.
    EXPECT_EQ(o->playing_table()->top_bound, 0xFFFFFFFFu);
    // Halfway through the fade there must still be sound, which rules out an abrupt cut. From
    // 1020, twenty samples after the change, each sample must be exactly zero.
    EXPECT_NE(out->samples[1010], 0.0f);
    for (size_t i = 1020; i < 2000; ++i) ASSERT_EQ(out->samples[i], 0.0f) << i;
}

// Pulse Width at +10 V is high for 0.5 % of the cycle, 0 V for half, -10 V for 99.5 %.
TEST(Oscillator, PulseWidthSetsTheDutyCycle) {
    struct row {
        double volts;
        double duty;
    };
    // The expected duties follow 0.5 - volts / 20, held between 0.005 and 0.995: 5 V gives 0.25,
    // while 10 V would give 0 and is held at 0.005.
    for (const row r : {row{10.0, 0.005}, row{0.0, 0.5}, row{-10.0, 0.995}, row{5.0, 0.25}}) {
        SCOPED_TRACE(r.volts);
        osc_settings s;
        s.wave = 4;
        s.pitch_volts = 0.2; // 15 Hz: the edges are a sliver of the cycle
        s.width_volts = r.volts;
        const std::vector<float> out = render(s, 44100);
        // One whole cycle well after the start, split half-way between its extremes (the mean
        // is zero, so the low level of a narrow pulse lies near 0 V).
        const auto period = static_cast<size_t>(44100.0 / (440.0 * std::pow(2.0, 0.2 - 5.0)));
        const auto first = out.begin() + 10000;
        const auto [lo, hi] = std::minmax_element(first, first + static_cast<std::ptrdiff_t>(period));
        const float middle = 0.5f * (*lo + *hi);
        size_t high = 0;
        // Counting over one whole period gives the same duty wherever in the cycle the window
        // starts, so the edges needn't be located.
        for (size_t i = 10000; i < 10000 + period; ++i) high += out[i] > middle ? 1 : 0;
        EXPECT_NEAR(static_cast<double>(high) / static_cast<double>(period), r.duty, 0.003);
    }
}

// Nonsense on every input still gives finite samples (the checked conversions).
TEST(Oscillator, NonFiniteAndHugeInputsGiveFiniteOutput) {
    const float bad[] = {std::nanf(""),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         1e30f,
                         -1e30f,
                         3.0e9f};
    const char* inputs[] = {"Pitch", "Pulse Width", "Sync", "Phase Mod", "PM Depth"};
    for (int wave : {0, 1, 4, 6}) {
        for (const char* input : inputs) {
            SCOPED_TRACE(std::string(input) + " wave " + std::to_string(wave));
            module_rig rig(44100.0f, 64);
            ug_base* osc = rig.add("Oscillator");
            rig.set(osc, "Waveform", std::to_string(wave));
            test::rig_source* src = rig.source(osc, input, 0.5f);
            // When another input is under test, the phase is modulated by an ordinary sine, so
            // that a bad PM Depth has a signal to act on. Phase Mod itself is left out because src
            // already drives it.
            if (std::string(input) != "Phase Mod")
                rig.source(osc, "Phase Mod")->stream([](sample_time t) {
                    return 0.3f * std::sin(0.01f * t);
                });
            test::rig_capture* out = rig.capture(osc, "Audio Out");
            // Each bad value lasts seven samples and all six take 42, so between samples 10 and
            // 300 the list comes round nearly seven times and every change from one value to the
            // next is met.
            auto feed = [&](sample_time t) { return bad[(static_cast<size_t>(t) / 7) % std::size(bad)]; };
            rig.at(10, [&] { src->stream(feed); });
            // After the changing stream, NaN and then infinity are held constant, because a static
            // input and a streaming one are different cases for the module. The callbacks refer to
            // locals of this loop body, so run has to be called within it.
            rig.at(300, [&] { src->hold(bad[0]); });
            rig.at(400, [&] { src->hold(bad[1]); });
            rig.run(600);
            // Covers the whole capture, including the first samples before the bad input and the
            // stretches after each switch, so a bad value that lingers in the phase or the filter
            // state also shows.
            for (float x : out->samples) ASSERT_TRUE(std::isfinite(x));
        }
    }
}

} // namespace
} // namespace kv::oscillator_test

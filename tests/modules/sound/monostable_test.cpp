/*
 * Runs the one-shot pulse generator, the sample-and-hold and the peak follower inside a test
 * engine and checks their output sample by sample. A test adds modules, feeds their inputs by plug
 * number with a constant, a step or a streamed function, puts a probe on the output, and only then
 * starts and runs the engine. The probes keep the samples and the reported stream states, so the
 * tests can check both the signal and when a module may sleep. Sample values are a tenth of the
 * voltage, which is why some checks multiply by 10.
 */
#include "modules/sound/monostable.h"

#include "rig_fixture.h"

#include <cmath>
#include <limits>
#include <vector>

namespace kv::sound_test {
namespace {

using MonostableTest = SoundModuleTest;

// The times at which the probe's samples are 5 V, as runs [from, to).
std::vector<std::pair<sample_time, sample_time>> pulses_of(const ug_probe& p) {
    // Runs are half-open, so a run's end is the first sample that is no longer high. A high sample
    // at that end extends the run, and any other high sample opens a new one. Two pulses that
    // touch therefore come out as a single run.
    std::vector<std::pair<sample_time, sample_time>> runs;
    for (size_t t = 0; t < p.samples.size(); ++t) {
        // The comparison is exact, so a pulse at any other level would be missed and show up as an
        // absent run.
        if (p.samples[t] != high) continue;
        if (!runs.empty() && runs.back().second == static_cast<sample_time>(t))
            ++runs.back().second;
        else
            runs.emplace_back(static_cast<sample_time>(t), static_cast<sample_time>(t) + 1);
    }
    return runs;
}

struct pulse_case {
    const char* name;
    float length;                            // volts on "Pulse Length"
    std::function<float(sample_time)> input; // streamed into "Signal in"
    std::vector<std::pair<sample_time, sample_time>> want;
};

TEST_F(MonostableTest, APulseLastsExactlyTheSetLengthAndIsNotRetriggered) {
    // The list is captured by value because the returned function is called during the run, long
    // after the argument is gone.
    const auto rise_at = [](std::vector<sample_time> rises) {
        return [rises](sample_time t) {
            for (sample_time r : rises)
                if (t >= r && t < r + 3) return 0.4f; // 4 V for three samples
            return 0.0f;
        };
    };
    // One volt is 0.1 s, so 0.01 V is 44.1 samples, cut to 44, and 0.001 V is 4.41, cut to 4. In
    // the touching case the first pulse covers 100 to 143 and the second 144 to 187, which
    // pulses_of joins into {100, 188}.
    const pulse_case cases[] = {
        {"1 V at 44100 Hz is 4410 samples", 1.0f, rise_at({100}), {{100, 4510}}},
        {"an edge during the pulse does not lengthen it", 1.0f, rise_at({100, 2000}), {{100, 4510}}},
        {"edges after the pulse start new ones", 0.01f, rise_at({100, 200}), {{100, 144}, {200, 244}}},
        {"-1 V gives one sample", -1.0f, rise_at({100}), {{100, 101}}},
        {"0 V gives one sample", 0.0f, rise_at({100}), {{100, 101}}},
        {"NaN gives one sample", nan, rise_at({100}), {{100, 101}}},
        {"an edge at the sample where a pulse ends starts the next",
         0.01f,
         rise_at({100, 144}),
         {{100, 188}}},
        {"a NaN input keeps the level",
         0.001f, // 4 samples: over before the input returns to 4 V at 110
         [](sample_time t) {
             // If NaN counted as low, the return to 4 V at 110 would be a fresh edge and give a
             // second pulse from 110. The first pulse is over by 104, so it could not hide that.
             return t == 100 ? 0.4f : (t > 100 && t < 110 ? nan : (t == 110 ? 0.4f : 0.0f));
         },
         {{100, 104}}},
    };
    // Each case has its own module and probe, all in one engine run; probes[i] belongs to
    // cases[i].
    std::vector<ug_probe*> probes;
    for (const pulse_case& c : cases) {
        auto* m = add<ug_monostable>("Monostable");
        stream(c.input, 0, m);
        constant(volts(c.length), 1, m);
        probes.push_back(watch(m, 2));
    }
    start();
    // Long enough for the longest pulse, which ends at 4510, to be seen ending.
    run(5000);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(pulses_of(*probes[i]), cases[i].want) << cases[i].name;
}

TEST_F(MonostableTest, AStaticStepStartsAPulseReportedAtItsStartAndEndAndTheModuleIdlesThrough) {
    auto* m = add<ug_monostable>("Monostable");
    const sample_time rise = 150;
    // The input stays high after the step, so the end of the pulse must come from the module's own
    // timing and not from a falling input.
    step(0.0f, high, rise, 0, m);
    constant(volts(1), 1, m); // 4410 samples: many blocks
    ug_probe* out = watch(m, 2);
    start();
    run(rise + 3 * block);
    // During the pulse it renders nothing; the queued end keeps it in the run list.
    EXPECT_TRUE(m->sub_process == static_cast<ug_base::process_func>(&ug_base::sub_process_idle));
    // The output changes for the last time at 150 + 4410 = 4560; the module stays awake one block
    // beyond that before it sleeps.
    EXPECT_EQ(run_until_asleep(m, rise + 4410), block_at_or_after(rise + 4410 + block));
    EXPECT_EQ(pulses_of(*out), (std::vector<std::pair<sample_time, sample_time>>{{rise, rise + 4410}}));
    const auto reports = out->reports_after(0);
    // Exactly two reports: a long static pulse must not be announced again in each block it spans.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (ug_probe::report{rise, ST_STATIC, high}));
    EXPECT_EQ(reports[1], (ug_probe::report{rise + 4410, ST_STATIC, 0.0f}));
}

TEST_F(MonostableTest, AnEnormousLengthIsClampedInsteadOfOverflowing) {
    auto* m = add<ug_monostable>("Monostable");
    step(0.0f, high, 10, 0, m);
    // As a sample count this is far beyond what a 64-bit integer holds, so converting it unclamped
    // would be undefined.
    constant(std::numeric_limits<float>::max(), 1, m);
    start();
    run(2 * block);
    EXPECT_TRUE(m->pulsing());
    // Only a lower bound is checked. An overflowed end would be negative or small, and the pulse
    // would stop at once.
    EXPECT_GT(m->pulse_end(), sample_time{1} << 61);
}

// --- sample and hold -----------------------------------------------------------------------------

struct hold_case {
    const char* name;
    std::function<float(sample_time)> hold;
    // Only chosen instants are compared, mostly those on either side of a change.
    std::vector<std::pair<sample_time, float>> want; // (time, output)
};

TEST_F(MonostableTest, SampleAndHoldTakesTheAudioWhenHoldRisesAboveZero) {
    const auto audio = [](sample_time t) { return 0.1f + 0.001f * static_cast<float>(t); };
    // A hold input already high at sample 0 counts as a rise. In the last case the drop at 40
    // leaves the output at audio(0) = 0.1, and the rise at 60 replaces it with audio(60) = 0.16.
    const hold_case cases[] = {
        {"-1 V to 0.001 V takes a sample",
         [](sample_time t) { return t < 50 ? volts(-1) : volts(0.001); },
         {{49, 0.0f}, {50, audio(50)}, {90, audio(50)}}},
        {"exactly 0 V never does", [](sample_time) { return 0.0f; }, {{0, 0.0f}, {90, 0.0f}}},
        {"high from the start holds the first sample until hold drops and rises again",
         [](sample_time t) { return t < 40 || t >= 60 ? volts(5) : 0.0f; },
         {{0, audio(0)}, {39, audio(0)}, {59, audio(0)}, {60, audio(60)}, {90, audio(60)}}},
    };
    std::vector<ug_probe*> probes;
    for (const hold_case& c : cases) {
        auto* m = add<ug_sample_hold>("Sample and Hold");
        stream(audio, 0, m);
        stream(c.hold, 1, m);
        probes.push_back(watch(m, 2));
    }
    start();
    // One block is enough only while it is longer than 90 samples, the last instant the cases look
    // at.
    run(block);
    for (size_t i = 0; i < std::size(cases); ++i)
        for (const auto& [t, v] : cases[i].want)
            EXPECT_EQ(probes[i]->samples[static_cast<size_t>(t)], v) << cases[i].name << " at " << t;
}

TEST_F(MonostableTest, SampleAndHoldOutputFollowsTheHoldInputsState) {
    auto* m = add<ug_sample_hold>("Sample and Hold");
    const auto audio = [](sample_time t) { return 0.1f + 0.001f * static_cast<float>(t); };
    stream(audio, 0, m);
    const sample_time rise = 300;
    step(0.0f, high, rise, 1, m);
    ug_probe* out = watch(m, 2);
    start();
    run(6 * block);
    // The audio keeps moving, yet the output is reported static from the rise on, because the held
    // value cannot change until hold rises again.
    EXPECT_EQ(out->reports.back(), (ug_probe::report{rise, ST_STATIC, audio(rise)}));
    EXPECT_TRUE(awake(m)); // the audio input streams, so the module keeps processing
}

TEST_F(MonostableTest, SampleAndHoldWithStaticInputsSleepsOneBlockAfterAChange) {
    auto* m = add<ug_sample_hold>("Sample and Hold");
    constant(volts(3), 0, m);
    const sample_time rise = 300;
    step(0.0f, high, rise, 1, m);
    ug_probe* out = watch(m, 2);
    start();
    EXPECT_EQ(run_until_asleep(m), block_at_or_after(block));
    // The step wakes the sleeping module, which then runs one more block after the change before
    // it sleeps again.
    EXPECT_EQ(run_until_asleep(m, rise), block_at_or_after(rise + block));
    EXPECT_EQ(out->samples[rise - 1], 0.0f);
    EXPECT_EQ(out->samples[rise], volts(3));
    EXPECT_EQ(out->samples.back(), volts(3));
}

// --- peak follower -------------------------------------------------------------------------------

TEST_F(MonostableTest, PeakFollowerRisesWithItsTimeConstantAndDecaysToExactZero) {
    // The negative step must give the same output as the positive one, bit for bit, since the
    // follower tracks magnitude.
    auto* rising = add<ug_peak_det>("Peak Follower");
    auto* negative = add<ug_peak_det>("Peak Follower");
    auto* falling = add<ug_peak_det>("Peak Follower");
    const sample_time step_at = 100;
    step(0.0f, volts(5), step_at, 0, rising);
    step(0.0f, volts(-5), step_at, 0, negative);
    step(volts(5), 0.0f, step_at, 0, falling);
    for (ug_peak_det* m : {rising, negative, falling}) {
        constant(volts(8), 1, m);
        // 10 us is 0.441 samples, so each sample keeps exp(-1 / 0.441), about 0.104, of the level
        // before it.
        constant(volts(0.01), 2, m); // 10 us: a fast fall
    }
    ug_probe* up = watch(rising, 3);
    ug_probe* neg = watch(negative, 3);
    ug_probe* down = watch(falling, 3);
    start();
    run(100 * block);
    // 8 ms at 44100 Hz is 352.8 samples: one time constant reaches 5 x (1 - 1/e) V.
    const double one_tau = 5.0 * (1.0 - std::exp(-1.0));
    // The sample at the step is the first one followed, so 353 samples end at step_at + 352.
    EXPECT_LT(up->samples[step_at + 351] * 10.0, one_tau);
    EXPECT_GT(up->samples[step_at + 352] * 10.0, one_tau);
    EXPECT_NEAR(up->samples[step_at + 352] * 10.0, one_tau, 0.01);
    for (size_t t = 0; t < up->samples.size(); ++t) ASSERT_EQ(neg->samples[t], up->samples[t]) << t;
    EXPECT_EQ(down->samples.back(), 0.0f); // exactly 0, never stuck among denormals
    // Sixty samples of that decay would bring 0.5 down to about 1e-59, below the smallest float
    // denormal, so anything but a true zero here means the decay got stuck.
    EXPECT_EQ(std::fpclassify(down->samples[step_at + 60]), FP_ZERO);
    EXPECT_TRUE(awake(rising)); // it never sleeps
    EXPECT_EQ(up->reports.back().state, ST_RUN);
}

TEST_F(MonostableTest, PeakFollowerTimeInputsSetTheCoefficients) {
    auto* m = add<ug_peak_det>("Peak Follower");
    constant(0.0f, 0, m);
    constant(volts(8), 1, m);
    constant(volts(-3), 2, m);
    start();
    run(block);
    // A volt on a time input is a millisecond: 8 V is 352.8 samples, a coefficient of about
    // 0.9972.
    EXPECT_FLOAT_EQ(m->coefficient(volts(8)), static_cast<float>(std::exp(-1.0 / (0.008 * 44100.0))));
    // 0 V or less, or a NaN, is 10 microseconds.
    const float shortest = static_cast<float>(std::exp(-1.0 / (0.00001 * 44100.0)));
    EXPECT_FLOAT_EQ(m->coefficient(volts(-3)), shortest);
    EXPECT_FLOAT_EQ(m->coefficient(nan), shortest);
}

// One bad input sample, with fixed and with streaming time inputs: the output is finite again from
// the block after it, and follows the input as a follower that never saw it.
TEST_F(MonostableTest, PeakFollowerRecoversWithinABlockFromOneBadSample) {
    struct bad_case {
        const char* what;
        float sample;
        bool streaming_rates;
    };
    const bad_case cases[] = {{"NaN, fixed rates", nan, false},
                              {"infinity, fixed rates", std::numeric_limits<float>::infinity(), false},
                              {"NaN, streaming rates", nan, true}};
    const sample_time bad_at = 150; // inside the block starting at 96
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig for each case keeps one case's bad sample away from the others.
        test::module_rig r;
        auto* m = dynamic_cast<ug_peak_det*>(r.add("Peak Follower"));
        ASSERT_NE(m, nullptr);
        rig_source* in = r.source(m, "Signal in", volts(5));
        r.at(0, [in, bad_at, bad = c.sample] {
            in->stream([bad_at, bad](sample_time t) { return t == bad_at ? bad : volts(5); });
        });
        // The streamed value is constant, so only the way the rate arrives differs from the fixed
        // cases, not the rate itself.
        if (c.streaming_rates) {
            rig_source* decay = r.source(m, "Decay", volts(7));
            r.at(0, [decay] { decay->stream([](sample_time) { return volts(7); }); });
        }
        test::rig_capture* out = r.capture(m, "Signal Out");
        r.run(4 * r.block_size());
        const std::vector<float>& s = out->samples;
        ASSERT_EQ(s.size(), static_cast<size_t>(4 * r.block_size()));
        // With blocks of 96 samples the bad one at 150 lies in the second block, so checking
        // starts at 192. What comes out within the bad block itself is left open.
        const auto next_block = static_cast<size_t>(2 * r.block_size());
        for (size_t t = next_block; t < s.size(); ++t) {
            ASSERT_TRUE(std::isfinite(s[t])) << t;
            ASSERT_GE(s[t], 0.0f) << t;
        }
        // Restarted from 0 under a steady 5 V it rises again towards 5 V.
        EXPECT_GT(s.back(), s[next_block]);
        // The small margin allows for rounding as the level nears 5 V.
        EXPECT_LT(s.back(), volts(5) + 1e-6f);
    }
}

} // namespace
} // namespace kv::sound_test

#include "modules/sound/envelope.h"

#include "rig_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kv::sound_test {
namespace {

using EnvelopeTest = SoundModuleTest;

// ADSR plugs.
constexpr int32_t gate = 0, attack = 1, decay = 2, sustain = 3, release = 4, overall = 5, out = 6;

// The per-sample step of a time input of v volts: a full-scale change takes
// 2^((1200 v - 8000) / 1200) seconds.
float step_of(double v, double rate) {
    return static_cast<float>(1.0 / (std::exp2((1200.0 * v - 8000.0) / 1200.0) * rate));
}
// Samples a linear segment from `from` to `to` takes at that step (at least one).
int64_t samples_of(float from, float to, float step) {
    const auto n = static_cast<int64_t>((to - from) / std::copysign(step, to - from));
    return n < 1 ? 1 : n;
}

TEST_F(EnvelopeTest, TimeScaleDoublesPerVolt) {
    const struct {
        double volts;
        double seconds;
    } cases[] = {{-5, 0.00031}, {0, 0.00984}, {5, 0.315}, {10, 10.08}, {15, 322.5}};
    for (const auto& c : cases) {
        const double t = 1.0 / (envelope_time_to_step(volts(c.volts), 1000.0f) * 1000.0);
        EXPECT_NEAR(t / c.seconds, 1.0, 0.01) << c.volts << " V";
    }
}

TEST_F(EnvelopeTest, SegmentsEndOnTheSampleTheTimeFormulaGives) {
    // Unconnected gate (1 V): the attack starts with the engine and the envelope holds at sustain.
    ug_base* env = rig.add("ADSR");
    rig.set(env, "Attack", "1");
    rig.set(env, "Decay", "2");
    rig.set(env, "Sustain", "4");
    ug_probe* p = watch(env, out);
    start();
    const float sr = rig.sample_rate();
    const int64_t a = samples_of(0.0f, 1.0f, step_of(1, sr));
    const int64_t d = samples_of(1.0f, 0.4f, step_of(2, sr));
    run(a + d + 4 * block);
    const std::vector<float>& s = p->samples;
    ASSERT_GT(static_cast<int64_t>(s.size()), a + d + 2 * block);
    EXPECT_NEAR(s[0], step_of(1, sr), 1e-6);
    EXPECT_LT(s[static_cast<size_t>(a - 2)], 1.0f);
    EXPECT_EQ(s[static_cast<size_t>(a - 1)], 1.0f) << "attack ends on sample " << a - 1;
    EXPECT_LT(s[static_cast<size_t>(a)], 1.0f);
    EXPECT_GT(s[static_cast<size_t>(a + d - 2)], 0.4f);
    EXPECT_FLOAT_EQ(s[static_cast<size_t>(a + d - 1)], 0.4f) << "decay ends on sample " << a + d - 1;
    for (size_t i = static_cast<size_t>(a + d); i < s.size(); ++i) ASSERT_FLOAT_EQ(s[i], 0.4f) << i;
    EXPECT_FALSE(awake(env)) << "a held sustain with a static gate sleeps";
}

TEST_F(EnvelopeTest, GateEdgesRestartAndReleaseFromThePresentLevel) {
    ug_base* env = rig.add("ADSR");
    rig.set(env, "Attack", "3");  // slow enough that the edges fall inside segments
    rig.set(env, "Release", "3"); // slow release
    // High 0..999, low 1000..1499, high again from 1500, low from 4000.
    stream([](sample_time t) { return (t < 1000 || (t >= 1500 && t < 4000)) ? 0.5f : 0.0f; }, gate, env);
    ug_probe* p = watch(env, out);
    start();
    run(6000);
    const std::vector<float>& s = p->samples;
    const float sr = rig.sample_rate();
    const float up = step_of(3, sr);
    EXPECT_NEAR(s[999] - s[998], up, 1e-5);
    EXPECT_NEAR(s[999] - s[1000], up, 1e-5) << "a gate falling in the attack releases at once";
    EXPECT_NEAR(s[1500] - s[1499], up, 1e-5) << "the retrigger continues from the present level";
    EXPECT_GT(s[1499], 0.0f);
    EXPECT_LT(s[4000], s[3999]);
}

TEST_F(EnvelopeTest, GateLevelsAtTheThreshold) {
    const struct {
        float gate;
        bool starts;
    } cases[] = {{0.0f, false}, {0.00001f, true}, {-0.1f, false}};
    for (const auto& c : cases) {
        test::module_rig r;
        ug_base* env = r.add("ADSR");
        r.source(env, "Gate", c.gate);
        test::rig_capture* cap = r.capture(env, "Signal Out");
        r.run(256);
        EXPECT_EQ(cap->samples.back() > 0.0f, c.starts) << c.gate;
    }
}

TEST_F(EnvelopeTest, ForcedReleaseReachesZeroOnItsFourteenthSample) {
    auto* env = dynamic_cast<ug_envelope_base*>(rig.add("ADSR"));
    ASSERT_NE(env, nullptr);
    rig.set(env, "Sustain", "10");
    rig.set(env, "Release", "10"); // a 10 s release the forced one ignores
    ug_probe* p = watch(env, out);
    start();
    const sample_time t = 2000;
    // As the note source sends it when its voice is cut off for a new note.
    rig.at(t, [env, t] { env->add_event(env->make_event(t, UET_NOTE_RETRIGGER, 0, 64, 60), true); });
    run(3000);
    const std::vector<float>& s = p->samples;
    EXPECT_EQ(s[t - 1], 1.0f);
    EXPECT_GT(s[t + 12], 0.0f);
    EXPECT_EQ(s[t + 13], 0.0f);
    EXPECT_EQ(s.back(), 0.0f);
    EXPECT_FALSE(awake(env));

    // Ended at 0: a second forced release changes nothing.
    env->force_release();
    EXPECT_EQ(env->level, 0.0f);
    EXPECT_EQ(env->step, 0.0f);
    EXPECT_FALSE(awake(env));
}

TEST_F(EnvelopeTest, ANewAttackTimeMidRampKeepsTheLevel) {
    ug_base* env = rig.add("ADSR");
    step(volts(5), volts(0), 1000, attack, env);
    ug_probe* p = watch(env, out);
    start();
    run(1200);
    const std::vector<float>& s = p->samples;
    const float sr = rig.sample_rate();
    EXPECT_NEAR(s[999], 1000 * step_of(5, sr), 1e-4);
    EXPECT_NEAR(s[1000] - s[999], step_of(0, sr), 1e-5);
}

TEST_F(EnvelopeTest, OverallLevelScalesAndFollowsAStream) {
    ug_base* env = rig.add("ADSR");
    rig.set(env, "Attack", "-10");
    rig.set(env, "Decay", "-10");
    rig.set(env, "Sustain", "5");
    stream([](sample_time t) { return t < 500 ? 0.5f : 0.25f; }, overall, env);
    ug_probe* p = watch(env, out);
    start();
    run(1000);
    EXPECT_FLOAT_EQ(p->samples[400], 0.25f);
    EXPECT_FLOAT_EQ(p->samples[900], 0.125f);
}

TEST_F(EnvelopeTest, EightStageSustainAndEndSegments) {
    const struct {
        const char* name;
        const char* sus;
        const char* end;
        float held; // level while the gate stays high
    } cases[] = {
        {"holds at its sustain segment's level", "1", "4", 0.6f},
        {"sustain after the end never holds", "5", "1", 0.0f},
        {"sustain at the end reaches 0 and stays", "2", "2", 0.0f},
        {"end segment 0 falls to 0 at once", "None", "0", 0.0f},
    };
    for (const auto& c : cases) {
        test::module_rig r;
        ug_base* env = r.add("8 Stage Env");
        for (int i = 0; i < 8; ++i) r.set(env, "Rate " + std::to_string(i), "-5");
        r.set(env, "Sus Seg", c.sus == std::string("None") ? "10" : c.sus);
        r.set(env, "End Seg", c.end);
        test::rig_capture* cap = r.capture(env, "Signal Out");
        r.run(20000);
        EXPECT_FLOAT_EQ(cap->samples.back(), c.held) << c.name;
        EXPECT_FALSE(r.master().is_in_run_list(env)) << c.name;
    }
}

// Levels far outside any patch's range, static and streaming, held by a gate that stays high: the
// output stays finite and within the held range, and an in-range level above 10 V still holds.
TEST_F(EnvelopeTest, OutOfRangeLevelsAreHeldToTheRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const float limit = envelope_level_limit * envelope_level_limit;
    const struct {
        const char* what;
        float sustain; // sample units
        float level;   // Overall Level, sample units
        bool streaming;
        float held; // the level held at the end
    } cases[] = {
        {"Sustain 1e9", 1e9f, 1.0f, false, envelope_level_limit},
        {"Sustain 100 V", 10.0f, 1.0f, false, 10.0f},
        {"Overall Level inf", 0.7f, inf, false, 0.7f * envelope_level_limit},
        {"Overall Level 1e9", 0.7f, 1e9f, false, 0.7f * envelope_level_limit},
        {"Sustain NaN", nan, 1.0f, false, 0.0f},
        {"Sustain -1e30", -1e30f, 1.0f, false, -envelope_level_limit},
        {"streaming Sustain 1e30 and Overall Level 1e30", 1e30f, 1e30f, true, limit},
        {"streaming Sustain 1e9", 1e9f, 1.0f, true, envelope_level_limit},
        {"streaming Sustain NaN", nan, 1.0f, true, 0.0f},
        {"streaming Overall Level NaN", 0.7f, nan, true, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::module_rig r;
        ug_base* env = r.add("ADSR");
        r.set(env, "Attack", "-10");
        r.set(env, "Decay", "0");
        rig_source* sus = r.source(env, "Sustain", c.sustain);
        rig_source* lvl = r.source(env, "Overall Level", c.level);
        if (c.streaming) {
            r.at(0, [sus, lvl, a = c.sustain, b = c.level] {
                sus->stream([a](sample_time) { return a; });
                lvl->stream([b](sample_time) { return b; });
            });
        }
        test::rig_capture* cap = r.capture(env, "Signal Out");
        r.run(44100 / 2);
        float peak = 0.0f;
        for (size_t t = 0; t < cap->samples.size(); ++t) {
            ASSERT_TRUE(std::isfinite(cap->samples[t])) << t;
            peak = std::max(peak, std::fabs(cap->samples[t]));
        }
        EXPECT_LE(peak, limit);
        EXPECT_FLOAT_EQ(cap->samples.back(), c.held);
    }
}

// The release time swept across and far beyond its scale: a larger time never gives a shorter
// tail. A time too slow to count saturates at the longest segment instead of ending at once.
TEST_F(EnvelopeTest, ReleaseTailsGrowWithTheReleaseTimeAndSaturate) {
    const float rate = 1000.0f;
    const int64_t window = 20000; // samples after the gate falls
    const sample_time gate_falls = 200;
    const struct {
        double volts;
        bool beyond_window; // full scale at 15 V is 322 s
    } cases[] = {{-3.4e38, false}, {-20, false}, {0, false},    {4, false}, {9, false},
                 {15, true},       {22, true},   {22.5, true},  {25, true}, {48.5, true},
                 {100, true},      {1e9, true},  {3.4e38, true}};
    int64_t previous = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        test::module_rig r(rate);
        ug_base* env = r.add("ADSR");
        r.set(env, "Attack", "-10");
        r.set(env, "Decay", "-10");
        r.set(env, "Sustain", "10");
        r.source(env, "Release", static_cast<float>(c.volts * 0.1));
        rig_source* g = r.source(env, "Gate", high);
        r.at(gate_falls, [g] { g->hold(0.0f); });
        test::rig_capture* cap = r.capture(env, "Signal Out");
        r.run(gate_falls + window);
        const std::vector<float>& s = cap->samples;
        ASSERT_EQ(s[static_cast<size_t>(gate_falls - 1)], 1.0f);
        int64_t tail = window;
        for (int64_t t = gate_falls; t < gate_falls + window; ++t)
            if (s[static_cast<size_t>(t)] == 0.0f) {
                tail = t - gate_falls;
                break;
            }
        EXPECT_EQ(tail == window, c.beyond_window) << "tail " << tail;
        EXPECT_GE(tail, previous);
        previous = tail;
    }
}

} // namespace
} // namespace kv::sound_test

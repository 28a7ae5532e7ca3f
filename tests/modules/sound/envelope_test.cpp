#include "modules/sound/envelope.h"

#include "rig_fixture.h"

#include <cmath>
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

} // namespace
} // namespace kv::sound_test

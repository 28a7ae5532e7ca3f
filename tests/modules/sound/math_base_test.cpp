/*
 * Checks the maths modules for output values, output state and the time they go to sleep. The
 * two-input modules take plugs 0 and 1 and drive plug 2; the one-input modules go from plug 0 to
 * plug 1. The table tests put one module per case, or per case and wiring, into a single rig,
 * start it once and then read each probe against its table row. Samples are volts times 0.1, so
 * results are either scaled back by 10 or compared with expectations already in samples.
 */
#include "modules/sound/math_base.h"

#include "rig_fixture.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kv::sound_test {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// The expected output: a value, or an infinity / NaN that only its class can match.
void expect_same(float got, float want, const std::string& what) {
    // NaN compares unequal to itself, so it needs its own test. Infinity is split off because
    // EXPECT_FLOAT_EQ accepts neighbours within 4 units in the last place, which would let the
    // largest finite float pass for it. The sign of a zero is not checked here, as -0 and 0
    // compare equal.
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    else if (std::isinf(want))
        EXPECT_EQ(got, want) << what;
    else
        EXPECT_FLOAT_EQ(got, want) << what;
}

using MathTest = SoundModuleTest;

// Stating inputs and result in volts pins down each module's scaling. Multiply gets 2 V x 3 V as
// 0.2 and 0.3 and must give 0.6, ten times the sample product, while the Ring Modulator's 5 V x 2
// V must give 0.5 x 0.2 = 0.1, the plain product. Divide turns 0.6 / 0.3 = 2 into 2 V, a sample of
// 0.2.
struct arithmetic_case {
    const char* name;
    const char* id;
    float u1, u2; // volts
    float want;   // volts
};

// Every case through all four routines: both streaming, either input held, both static.
TEST_F(MathTest, ArithmeticFollowsIeeeInEveryRoutine) {
    const arithmetic_case cases[] = {
        {"Divide 6 V / 3 V", "Divide", 6, 3, 2},
        {"Divide 6 V / 0 V", "Divide", 6, 0, inf},
        {"Divide -6 V / 0 V", "Divide", -6, 0, -inf},
        {"Divide 6 V / -0 V", "Divide", 6, -0.0f, -inf},
        {"Divide 0 V / 0 V", "Divide", 0, 0, nan},
        {"Divide 1 V / inf", "Divide", 1, inf, 0},
        {"Divide NaN / 2 V", "Divide", nan, 2, nan},
        {"Multiply 2 V x 3 V", "Multiply", 2, 3, 6},
        {"Multiply -2 V x 3 V", "Multiply", -2, 3, -6},
        {"Multiply inf x 1 V", "Multiply", inf, 1, inf},
        {"Subtract 5 V - 7 V", "Subtract", 5, 7, -2},
        {"Subtract inf - inf", "Subtract", inf, inf, nan},
        {"Ring Modulator 5 V x 2 V", "Ring Modulator", 5, 2, 1},
        {"Ring Modulator -5 V x 2 V", "Ring Modulator", -5, 2, -1},
    };
    struct wiring {
        const char* name;
        bool stream1, stream2;
    };
    const wiring wirings[] = {{"both streaming", true, true},
                              {"input 1 held", false, true},
                              {"input 2 held", true, false},
                              {"both static", false, false}};
    struct probe_of {
        const arithmetic_case* c;
        const wiring* w;
        ug_probe* probe;
    };
    std::vector<probe_of> probes;
    for (const arithmetic_case& c : cases) {
        for (const wiring& w : wirings) {
            ug_base* m = add(c.id);
            const float a = c.u1 * 0.1f, b = c.u2 * 0.1f;
            if (w.stream1)
                stream([a](sample_time) { return a; }, 0, m);
            else
                constant(a, 0, m);
            if (w.stream2)
                stream([b](sample_time) { return b; }, 1, m);
            else
                constant(b, 1, m);
            probes.push_back({&c, &w, watch(m, 2)});
        }
    }
    start();
    run(2 * block);
    for (const probe_of& p : probes) {
        const std::string what = std::string(p.c->name) + ", " + p.w->name;
        ASSERT_GE(p.probe->samples.size(), static_cast<size_t>(2 * block));
        // One sample early in the first block and the last of the second, so both the start and
        // the continued output are covered.
        expect_same(p.probe->samples[5] * 10.0f, p.c->want, what);
        expect_same(p.probe->samples[static_cast<size_t>(2 * block - 1)] * 10.0f, p.c->want, what);
    }
}

struct routine_case {
    const char* name;
    const char* id;
    bool stream1;
    float held; // volts on the other, static input
    state_type out_state;
    bool sleeps;
};

// A held input that is exactly 0 V lets a product settle while the other input streams; nothing
// else does.
TEST_F(MathTest, OutputStateFollowsTheInputsAndTheZeroShortCut) {
    // -0 V counts as zero because the two compare equal, and NaN does not because it equals
    // nothing. Divide and Subtract must keep running even with 0 V held. The third row has to stay
    // third, since the last check reads probes[2] as the 1 V product.
    const routine_case cases[] = {
        {"Multiply, input 2 held at 0 V", "Multiply", true, 0.0f, ST_STATIC, true},
        {"Multiply, input 2 held at -0 V", "Multiply", true, -0.0f, ST_STATIC, true},
        {"Multiply, input 2 held at 1 V", "Multiply", true, 1.0f, ST_RUN, false},
        {"Multiply, input 2 held at NaN", "Multiply", true, nan, ST_RUN, false},
        {"Ring Modulator, input 1 held at 0 V", "Ring Modulator", false, 0.0f, ST_STATIC, true},
        {"Divide, input 1 held at 0 V", "Divide", false, 0.0f, ST_RUN, false},
        {"Subtract, input 2 held at 0 V", "Subtract", true, 0.0f, ST_RUN, false},
    };
    // Runs from 0.5 V to 0.99 V and is never zero, so a zero product can come only from the held
    // input.
    const auto wave = [](sample_time t) { return 0.05f + 0.001f * static_cast<float>(t % 50); };
    struct probe_of {
        const routine_case* c;
        ug_base* m;
        ug_probe* probe;
    };
    std::vector<probe_of> probes;
    for (const routine_case& c : cases) {
        ug_base* m = add(c.id);
        if (c.stream1) {
            stream(wave, 0, m);
            constant(c.held * 0.1f, 1, m);
        } else {
            constant(c.held * 0.1f, 0, m);
            stream(wave, 1, m);
        }
        probes.push_back({&c, m, watch(m, 2)});
    }
    start();
    run(3 * block);
    for (const probe_of& p : probes) {
        ASSERT_FALSE(p.probe->reports.empty()) << p.c->name;
        EXPECT_EQ(p.probe->reports.back().state, p.c->out_state) << p.c->name;
        EXPECT_EQ(awake(p.m), !p.c->sleeps) << p.c->name;
        if (p.c->sleeps) {
            // Checked from sample 0, so none of the wave may come through before the zero takes
            // hold. A -0 output passes too, as it equals 0.
            for (int32_t t = 0; t < block; ++t)
                ASSERT_EQ(p.probe->samples[static_cast<size_t>(t)], 0.0f) << p.c->name;
        }
    }
    // With 1 V held the product is the streaming input itself.
    const ug_probe* unity = probes[2].probe;
    // 1 V is 0.1 as a sample and the product is scaled by 10, so the wave is multiplied by 0.1 x
    // 10 = 1.
    for (int32_t t = 0; t < 3 * block; ++t)
        ASSERT_FLOAT_EQ(unity->samples[static_cast<size_t>(t)], wave(t)) << t;
}

TEST_F(MathTest, BothInputsStoppingStopsTheOutputWhichHoldsItsValueForABlockAndSleeps) {
    auto* m = add<ug_math_sub>("Subtract");
    const sample_time stop = 150;
    for (int32_t plug : {0, 1}) {
        // plug and s are captured by value because both go out of scope at the end of each pass,
        // before the rig runs the lambdas.
        rig_source* s = stream([plug](sample_time) { return plug == 0 ? 0.5f : 0.2f; }, plug, m);
        rig.at(stop, [s] { s->stop_stream(); });
    }
    ug_probe* out = watch(m, 2);
    start();
    EXPECT_EQ(run_until_asleep(m), block_at_or_after(stop + 1 + block));
    EXPECT_EQ(out->reports.back().state, ST_STOP);
    EXPECT_EQ(out->reports.back().time, stop);
    // After the stop the output must stay at 0.5 - 0.2 = 0.3 up to the last recorded sample.
    for (size_t t = stop; t < out->samples.size(); ++t) ASSERT_FLOAT_EQ(out->samples[t], 0.3f) << t;
}

TEST_F(MathTest, AStaticInputChangeWakesTheModuleWhichSleepsAgainOneBlockLater) {
    auto* m = add<ug_math_mult>("Multiply");
    const sample_time change = 400;
    constant(volts(2), 0, m);
    step(volts(3), volts(-1), change, 1, m);
    ug_probe* out = watch(m, 2);
    start();
    // Settling is counted from time 0. A two-input module is given one sample more than a block,
    // where the Inverter test further down expects block alone.
    EXPECT_EQ(run_until_asleep(m), block_at_or_after(1 + block));
    EXPECT_FALSE(awake(m));
    EXPECT_EQ(run_until_asleep(m, change), block_at_or_after(change + 1 + block));
    ASSERT_EQ(out->reports.back(), (ug_probe::report{change, ST_STATIC, volts(-2)}));
    EXPECT_FLOAT_EQ(out->samples[change - 1], volts(6));
    EXPECT_FLOAT_EQ(out->samples[change], volts(-2));
    EXPECT_FLOAT_EQ(out->samples.back(), volts(-2));
}

// The flags are set straight on the plugs and the rig is never started, so has_marked_input() has
// to answer from the plugs as they stand. One marked input must not be enough.
TEST_F(MathTest, OnlyBothVoiceInputsPullTheModuleIntoAVoice) {
    auto* m = add<ug_math_mult>("Multiply");
    EXPECT_FALSE(m->has_marked_input());
    m->plugs[0]->flags |= PF_VOICE_SIGNAL; // input 1 has descriptor flag 0x200, which is ignored
    EXPECT_FALSE(m->has_marked_input());
    m->plugs[1]->flags |= PF_VOICE_SIGNAL;
    EXPECT_TRUE(m->has_marked_input());
}

// --- one input, one output -----------------------------------------------------------------------

struct single_case {
    const char* name;
    const char* id;
    float in;     // sample
    float want;   // sample
    // Needed where comparing values is too weak: that cannot tell -0 from 0 or show which bits a
    // NaN carries.
    bool bitwise; // the bits must match, not just the value
};

float bits(uint32_t u) {
    return std::bit_cast<float>(u);
}

TEST_F(MathTest, OneInOneOutModulesWorkSampleBySample) {
    // Nonzero magnitudes below 2^-126 are denormal. The first two constants lie under that limit
    // and must be caught by the Detector and the Cleaner; the third sits exactly on it and must
    // count as normal.
    const float min_denormal = bits(0x00000001); // 2^-149
    const float mid_denormal = bits(0x00400000); // 2^-127
    const float min_normal = bits(0x00800000);   // 2^-126
    // Ceil and Floor forgive a tiny distance from a whole volt: 2.0000003 V gives 2 and 2.9999996
    // V gives 3, yet Ceil takes 2.001 V up to 3. The 3e8f rows are 3e9 V, beyond the 2147483647 a
    // 32-bit int can hold. The Detector's 5.0f is a raw sample, not passed through volts().
    const single_case cases[] = {
        {"Ceil 2.0000003 V", "Ceil", volts(2.0000003), volts(2), false},
        {"Ceil 2.001 V", "Ceil", volts(2.001), volts(3), false},
        {"Ceil -2.5 V", "Ceil", volts(-2.5), volts(-2), false},
        {"Ceil 3e9 V stays whole, no integer overflow", "Ceil", 3e8f, 3e8f, false},
        {"Ceil inf", "Ceil", inf, inf, true},
        {"Ceil -inf", "Ceil", -inf, -inf, true},
        {"Ceil NaN", "Ceil", nan, nan, false},
        {"Floor 2.9999996 V", "Floor", volts(2.9999996), volts(3), false},
        {"Floor 2.5 V", "Floor", volts(2.5), volts(2), false},
        {"Floor -2.5 V", "Floor", volts(-2.5), volts(-3), false},
        {"Floor -2.0000003 V", "Floor", volts(-2.0000003), volts(-2), false},
        {"Floor -3e9 V stays whole, no integer overflow", "Floor", -3e8f, -3e8f, false},
        {"Floor of a denormal is 0", "Floor", min_denormal, 0.0f, true},
        {"Floor -inf", "Floor", -inf, -inf, true},
        {"Floor NaN", "Floor", nan, nan, false},
        {"Rectifier -3 V", "Rectifier", volts(-3), volts(3), true},
        {"Rectifier -0", "Rectifier", -0.0f, 0.0f, true},
        {"Inverter -3 V", "Inverter", volts(-3), volts(3), true},
        {"Inverter 0 V gives -0", "Inverter", 0.0f, -0.0f, true},
        {"Detector 2^-149", "Denormal Detector", min_denormal, 5.0f, true},
        {"Detector 2^-127", "Denormal Detector", mid_denormal, 5.0f, true},
        {"Detector -2^-149", "Denormal Detector", -min_denormal, 5.0f, true},
        {"Detector 0", "Denormal Detector", 0.0f, 0.0f, true},
        {"Detector -0", "Denormal Detector", -0.0f, 0.0f, true},
        {"Detector 2^-126", "Denormal Detector", min_normal, 0.0f, true},
        {"Detector 1e-30", "Denormal Detector", 1e-30f, 0.0f, true},
        {"Cleaner 2^-127", "Denormal Cleaner", mid_denormal, 0.0f, true},
        {"Cleaner -2^-149", "Denormal Cleaner", -min_denormal, 0.0f, true},
        {"Cleaner -0", "Denormal Cleaner", -0.0f, 0.0f, true},
        {"Cleaner 2^-126", "Denormal Cleaner", min_normal, min_normal, true},
        {"Cleaner 1e-30", "Denormal Cleaner", 1e-30f, 1e-30f, true},
        {"Cleaner inf", "Denormal Cleaner", inf, inf, true},
        {"Cleaner NaN keeps its bits", "Denormal Cleaner", bits(0x7FC01234), bits(0x7FC01234), true},
    };
    std::vector<ug_probe*> probes;
    for (const single_case& c : cases) {
        ug_base* m = add(c.id);
        constant(c.in, 0, m);
        probes.push_back(watch(m, 1));
    }
    start();
    run(block);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const single_case& c = cases[i];
        const float got = probes[i]->samples[3];
        if (c.bitwise)
            EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.want))
                << c.name << " gave " << got;
        else
            expect_same(got, c.want, c.name);
    }
}

TEST_F(MathTest, OneInOneOutPassesTheInputStateAndSleepsOneBlockAfterAStaticChange) {
    auto* m = add<ug_inverter>("Inverter");
    const sample_time change = 250;
    step(volts(1), volts(4), change, 0, m);
    ug_probe* out = watch(m, 1);
    start();
    // The first wait covers settling from time 0, the second the step at 250, where the output
    // goes from -1 V to -4 V.
    EXPECT_EQ(run_until_asleep(m), block_at_or_after(block));
    EXPECT_EQ(run_until_asleep(m, change), block_at_or_after(change + block));
    EXPECT_EQ(out->reports.back(), (ug_probe::report{change, ST_STATIC, volts(-4)}));
    EXPECT_FLOAT_EQ(out->samples[change - 1], volts(-1));
}

} // namespace
} // namespace kv::sound_test

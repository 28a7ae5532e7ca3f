/*
 * Drives three modules, a clipper, a comparator and a quantiser, with known voltages and compares
 * their output samples with the expected volts. The table tests wire one module and one probe per
 * row into the same rig before it starts, so a single block covers the whole table. The other two
 * change an input or a setting in mid-run and check when the module falls asleep, wakes and sleeps
 * again. Samples hold a tenth of the voltage, hence volts() on the way in and the factor of 10 on
 * the way out.
 */
#include "modules/sound/clipper.h"

#include "rig_fixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kv::sound_test {
namespace {

using ClipperTest = SoundModuleTest;

struct clip_case {
    float in, hi, lo; // volts
    float want;       // volts
};

// With the limits crossed at Hi 1 V and Lo 3 V the order of the tests shows: 2 V is above Hi and
// gives 1 V, while 0.5 V is not and, being below Lo, gives 3 V.
TEST_F(ClipperTest, ClipsToTheLimitsWithHiTestedFirst) {
    const clip_case cases[] = {
        {7, 5, -2, 5},     {-3, 5, -2, -2}, {1, 5, -2, 1}, {5, 5, -2, 5},
        {2, 1, 3, 1},      {0.5, 1, 3, 3},  {1, 1, 3, 3}, // crossed limits: at or below Hi gives Lo
        {nan, 5, -2, nan},
    };
    // Filled in the order of the cases, so probes[i] belongs to cases[i].
    std::vector<ug_probe*> probes;
    for (const clip_case& c : cases) {
        auto* m = add<ug_clipper>("Clipper");
        stream([v = volts(c.in)](sample_time) { return v; }, 0, m);
        constant(volts(c.hi), 1, m);
        constant(volts(c.lo), 2, m);
        probes.push_back(watch(m, 3));
    }
    start();
    run(block);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string what = "in " + std::to_string(cases[i].in) + " V, hi " +
                                 std::to_string(cases[i].hi) + " V, lo " + std::to_string(cases[i].lo) + " V";
        // NaN is unequal even to itself, so an equality check could not pass on that row.
        if (std::isnan(cases[i].want))
            EXPECT_TRUE(std::isnan(probes[i]->samples[7])) << what;
        else
            EXPECT_EQ(probes[i]->samples[7], volts(cases[i].want)) << what;
    }
}

TEST_F(ClipperTest, StaticInputsGiveAStaticOutputThatSleepsAfterOneBlock) {
    auto* m = add<ug_clipper>("Clipper");
    const sample_time change = 500;
    // The input steps from 1 V, within the limits, to 9 V, which clips to 5 V. The output must
    // differ on the two sides of sample 500, and the new static state must be reported at exactly
    // that time.
    step(volts(1), volts(9), change, 0, m);
    constant(volts(5), 1, m);
    constant(volts(-2), 2, m);
    ug_probe* out = watch(m, 3);
    start();
    EXPECT_EQ(run_until_asleep(m), block_at_or_after(block));
    EXPECT_EQ(run_until_asleep(m, change), block_at_or_after(change + block));
    EXPECT_EQ(out->reports.back(), (ug_probe::report{change, ST_STATIC, volts(5)}));
    EXPECT_EQ(out->samples[change - 1], volts(1));
}

struct compare_case {
    const char* name;
    float a, b;    // volts
    double hi, lo; // settings, volts
    bool stream_a, stream_b;
    float want; // volts
};

// Every comparison with NaN is false, so a NaN on either input gives the low setting, as equal
// inputs do.
TEST_F(ClipperTest, ComparatorGivesTheHighSettingOnlyWhenAIsStrictlyGreater) {
    const compare_case cases[] = {
        {"equal", 1, 1, 5, -5, true, true, -5},
        {"A 1.001 V above B 1 V", 1.001f, 1, 5, -5, true, true, 5},
        {"A held", 2, 1, 5, -5, false, true, 5},
        {"B held", 2, 3, 5, -5, true, false, -5},
        {"both static", 4, 3, 5, -5, false, false, 5},
        {"NaN on A", nan, 1, 5, -5, true, true, -5},
        {"NaN on B", 1, nan, 5, -5, true, true, -5},
        {"settings 10 V and 0 V, high", 3, 2, 10, 0, true, true, 10},
        {"settings 10 V and 0 V, low", 2, 3, 10, 0, true, true, 0},
    };
    std::vector<ug_probe*> probes;
    for (const compare_case& c : cases) {
        auto* m = add<ug_comparator>("Comparator");
        const float a = volts(c.a), b = volts(c.b);
        if (c.stream_a)
            stream([a](sample_time) { return a; }, 0, m);
        else
            constant(a, 0, m);
        if (c.stream_b)
            stream([b](sample_time) { return b; }, 1, m);
        else
            constant(b, 1, m);
        // The settings go in as plain volts, not through volts() like the signals on plugs 0 and
        // 1.
        rig.set(m, "Hi Out Val", std::to_string(c.hi));
        rig.set(m, "Lo Out Val", std::to_string(c.lo));
        probes.push_back(watch(m, 2));
    }
    start();
    run(block);
    // Scaling back to volts can round, so the comparison allows for a few units in the last place.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FLOAT_EQ(probes[i]->samples[9] * 10.0f, cases[i].want) << cases[i].name;
}

TEST_F(ClipperTest, ComparatorSettingChangesReachAStaticOutput) {
    auto* m = add<ug_comparator>("Comparator");
    // A stays above B throughout, so the output follows the high setting alone: 5 V, then 10 V
    // from sample 400.
    constant(volts(4), 0, m);
    constant(volts(3), 1, m);
    auto setting = std::make_unique<rig_source>(DT_DOUBLE);
    // Taken before the move below empties the unique_ptr; the pointer is needed afterwards to
    // connect the plug and to change the value in mid-run.
    rig_source* hi = setting.get();
    test::make_plugs(*hi, rig.master());
    rig.container().add_module(std::move(setting));
    hi->plugs[0]->set_value_from_text("5");
    connect_plugs(hi->plugs[0].get(), m->plugs[3].get());
    const sample_time change = 400;
    rig.at(change, [hi] { hi->set_value_text("10"); });
    ug_probe* out = watch(m, 2);
    start();
    EXPECT_EQ(run_until_asleep(m), block_at_or_after(block));
    EXPECT_EQ(run_until_asleep(m, change), block_at_or_after(change + block));
    EXPECT_FLOAT_EQ(out->samples[change - 1], volts(5));
    EXPECT_FLOAT_EQ(out->samples[change], volts(10));
    EXPECT_EQ(out->reports.back().time, change);
}

struct quantise_case {
    float in, step; // volts
    float want;     // volts
};

// Rounding is to the nearest multiple: 0.74 V in steps of 0.5 V is 1.48 steps and gives 0.5 V,
// 0.76 V is 1.52 steps and gives 1 V. No row tests an exact half.
TEST_F(ClipperTest, QuantiserRoundsToTheNearestStepInEveryRoutine) {
    const quantise_case cases[] = {
        {2.4f, 1, 2},
        {2.6f, 1, 3},
        {-2.4f, 1, -2},
        {-2.6f, 1, -3},
        {3, 1, 3},
        {0.74f, 0.5f, 0.5f},
        {0.76f, 0.5f, 1},
        // A step of 0 V or below (or NaN) becomes 1e-8 V: the input passes practically unchanged.
        {2.4f, 0, 2.4f},
        {-1.3f, -1, -1.3f},
        {2.4f, nan, 2.4f},
    };
    struct wiring {
        bool stream_in, stream_step;
    };
    // Streaming and held inputs in all four combinations, so the ten cases make 40 modules.
    const wiring wirings[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    struct made {
        // Points into the cases array, which outlives the list.
        const quantise_case* c;
        ug_probe* probe;
    };
    std::vector<made> all;
    for (const quantise_case& c : cases) {
        for (const wiring& w : wirings) {
            auto* m = add<ug_quantiser>("Quantiser");
            const float x = volts(c.in), a = volts(c.step);
            if (w.stream_in)
                stream([x](sample_time) { return x; }, 0, m);
            else
                constant(x, 0, m);
            if (w.stream_step)
                stream([a](sample_time) { return a; }, 1, m);
            else
                constant(a, 1, m);
            all.push_back({&c, watch(m, 2)});
        }
    }
    start();
    run(block);
    for (const made& x : all)
        EXPECT_NEAR(x.probe->samples[4] * 10.0f, x.c->want, 1e-5)
            << x.c->in << " V in steps of " << x.c->step << " V";
}

} // namespace
} // namespace kv::sound_test

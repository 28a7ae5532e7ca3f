/*
 * Runs gate modules in a test rig and compares what probes recorded with levels and edges worked
 * out from the same input data. Each test adds modules, wires constant, stepped or streaming
 * sources to their input plugs and watches the output, all before start(); run() then advances
 * time and the probes' samples and reports are read back. The multi-input gates have their output
 * on plug 0 and inputs from plug 1 up, while the NOT gate goes from plug 0 to plug 1. A sample is
 * a tenth of the voltage, so 0.5f means 5 V.
 */
#include "modules/sound/logic_gate.h"

#include "rig_fixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kv::sound_test {
namespace {

using LogicGateTest = SoundModuleTest;

// A signal made of (from time, value) pieces.
std::function<float(sample_time)> pieces(std::vector<std::pair<sample_time, float>> p) {
    // The last piece whose start is not after t wins, so the list must be in ascending time order.
    // It must not be empty either, since front() is read first. With pieces at 0, 10 and 20, t =
    // 15 gives the value of the second.
    return [p](sample_time t) {
        float v = p.front().second;
        for (const auto& [from, value] : p)
            if (t >= from) v = value;
        return v;
    };
}

struct level_case {
    sample_time from;
    float in;       // sample
    bool want_high; // the level an input has after this piece
};

// One input through NOT and through a one-input OR: the thresholds are strict, the band in
// between and a NaN keep the level.
TEST_F(LogicGateTest, HysteresisSwitchesOnlyStrictlyPastEitherThreshold) {
    // The same in-band value appears with both histories: 0.2f must read low at 20, after a low,
    // and high at 50, after the 3.34 V piece.
    const level_case cases[] = {
        {0, 0.0f, false},        {10, 0.33333334f, false}, // exactly 3.3333334 V: still low
        {20, 0.2f, false},       {30, 0.334f, true},       // 3.34 V
        {40, 0.16666667f, true},                           // exactly 1.6666667 V: still high
        {50, 0.2f, true},        {60, 0.3f, true},         {70, nan, true},   {80, 0.16f, false}, // 1.6 V
        {90, nan, false},        {100, 0.25f, false},      {110, 0.5f, true},
    };
    std::vector<std::pair<sample_time, float>> p;
    for (const level_case& c : cases) p.emplace_back(c.from, c.in);
    auto* gate = add<ug_logic_OR>("OR Gate", 1);
    auto* inverter = add<ug_logic_not>("NOT Gate");
    stream(pieces(p), 1, gate);
    stream(pieces(p), 0, inverter);
    ug_probe* g = watch(gate, 0);
    ug_probe* n = watch(inverter, 1);
    start();
    run(2 * block);
    // The table's level changes, which come out as 30, 80 and 110.
    std::vector<sample_time> edges;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const sample_time end = k + 1 < std::size(cases) ? cases[k + 1].from : 2 * block;
        for (sample_time t = cases[k].from; t < end; ++t) {
            ASSERT_EQ(g->samples[static_cast<size_t>(t)], cases[k].want_high ? high : 0.0f) << "OR at " << t;
            ASSERT_EQ(n->samples[static_cast<size_t>(t)], cases[k].want_high ? 0.0f : high) << "NOT at " << t;
        }
        if (k > 0 && cases[k].want_high != cases[k - 1].want_high) edges.push_back(cases[k].from);
    }
    // Each edge reaches the next module as a static report at its exact sample, carrying the new value.
    for (const ug_probe* probe : {g, n}) {
        const auto after = probe->reports_after(0);
        // Stops the test on a count mismatch, because the loop below indexes both lists together.
        ASSERT_EQ(after.size(), edges.size());
        for (size_t k = 0; k < edges.size(); ++k) {
            EXPECT_EQ(after[k].time, edges[k]);
            EXPECT_EQ(after[k].state, ST_STATIC);
            EXPECT_EQ(after[k].sample, probe->samples[static_cast<size_t>(edges[k])]);
        }
    }
}

// The rule sees only how many inputs there are and how many are high, which is enough because no
// gate here depends on which input is high. A plain function pointer can hold the table's lambdas
// since they capture nothing.
struct gate_kind {
    const char* name;
    const char* id;
    bool (*rule)(int32_t inputs, int32_t high_inputs);
};

TEST_F(LogicGateTest, GatesFollowTheirTruthTablesForAnyNumberOfInputs) {
    // With no inputs n and k are both 0, so the rules make AND and NOR high and OR, XOR and NAND
    // low.
    const gate_kind gates[] = {
        {"AND", "AND Gate", [](int32_t n, int32_t k) { return k == n; }},
        {"OR", "OR Gate", [](int32_t, int32_t k) { return k > 0; }},
        {"XOR", "XOR Gate", [](int32_t, int32_t k) { return k % 2 == 1; }},
        {"NAND", "NAND Gate", [](int32_t n, int32_t k) { return k < n; }},
        {"NOR", "NOR Gate", [](int32_t, int32_t k) { return k == 0; }},
    };
    struct made {
        std::string what;
        bool want;
        ug_probe* probe;
    };
    std::vector<made> all;
    for (const gate_kind& g : gates) {
        for (int32_t n = 0; n <= 3; ++n) {
            // Each bit of mask is one input: n = 3 with mask 5 sets inputs 1 and 3 high, so k = 2,
            // XOR is low and NAND high. n = 0 still gives one pass, with mask 0.
            for (int32_t mask = 0; mask < (1 << n); ++mask) {
                ug_base* m = add(g.id, n);
                int32_t k = 0;
                for (int32_t i = 0; i < n; ++i) {
                    const bool on = (mask >> i) & 1;
                    k += on;
                    constant(on ? 0.5f : 0.0f, i + 1, m);
                }
                all.push_back(
                    {std::string(g.name) + " inputs " + std::to_string(n) + " mask " + std::to_string(mask),
                     g.rule(n, k), watch(m, 0)});
            }
        }
    }
    start();
    run(block);
    for (const made& m : all) {
        // From the first sample on: a gate that is true with every input low says so at open.
        EXPECT_EQ(m.probe->samples[0], m.want ? high : 0.0f) << m.what;
        EXPECT_EQ(m.probe->samples[static_cast<size_t>(block - 1)], m.want ? high : 0.0f) << m.what;
        if (m.want) {
            ASSERT_FALSE(m.probe->reports.empty()) << m.what;
            EXPECT_EQ(m.probe->reports.back().state, ST_STATIC) << m.what;
            EXPECT_EQ(m.probe->reports.back().sample, high) << m.what;
        }
    }
}

TEST_F(LogicGateTest, ASquareWaveThroughAndGivesStaticEdgesAndNeverAStream) {
    auto* gate = add<ug_logic_AND>("AND Gate", 2);
    // Half a period is 13 samples, so the level rises at 13, falls at 26 and so on. Input 2 is
    // held high, which makes the AND output follow this wave.
    const auto square = [](sample_time t) { return (t / 13) % 2 == 1 ? 1.0f : 0.0f; }; // 10 V / 0 V
    stream(square, 1, gate);
    constant(0.5f, 2, gate);
    ug_probe* out = watch(gate, 0);
    start();
    run(4 * block);
    std::vector<sample_time> want_edges;
    // Starts at 1 because each sample is compared with the one before; the level at time 0 is no
    // edge.
    for (sample_time t = 1; t < 4 * block; ++t)
        if (square(t) != square(t - 1)) want_edges.push_back(t);
    std::vector<sample_time> got_edges;
    for (const auto& r : out->reports_after(0)) {
        EXPECT_EQ(r.state, ST_STATIC);
        EXPECT_EQ(r.sample, square(r.time) > 0.0f ? high : 0.0f);
        got_edges.push_back(r.time);
    }
    EXPECT_EQ(got_edges, want_edges);
    EXPECT_TRUE(awake(gate));
}

TEST_F(LogicGateTest, GatesWithStaticInputsSleepOneBlockAfterTheirLastChange) {
    const sample_time change = 300;
    auto* gate = add<ug_logic_XOR>("XOR Gate", 2);
    constant(0.5f, 1, gate);
    step(0.0f, 0.5f, change, 2, gate); // output high, then low at the change
    auto* inverter = add<ug_logic_not>("NOT Gate");
    step(0.0f, 0.5f, change, 0, inverter);
    ug_probe* g = watch(gate, 0);
    ug_probe* n = watch(inverter, 1);
    start();
    run(block);
    // This wait covers the activity from start-up, the next one the change at 300. Only the gate
    // is waited for, yet the inverter has to be asleep by then too.
    run_until_asleep(gate);
    EXPECT_FALSE(awake(inverter));
    EXPECT_EQ(run_until_asleep(gate, change), block_at_or_after(change + block));
    EXPECT_FALSE(awake(inverter));
    EXPECT_EQ(g->reports.back(), (ug_probe::report{change, ST_STATIC, 0.0f}));
    EXPECT_EQ(n->reports.back(), (ug_probe::report{change, ST_STATIC, 0.0f}));
    EXPECT_EQ(n->samples[change - 1], high);
}

TEST_F(LogicGateTest, NotGateDropsAtTheFirstSampleAboveTheThreshold) {
    auto* inverter = add<ug_logic_not>("NOT Gate");
    // 0 V rising by 0.1 V a sample: 3.4 V (sample 34) is the first above 3.3333334 V.
    stream([](sample_time t) { return static_cast<float>(t) * 0.01f; }, 0, inverter);
    ug_probe* out = watch(inverter, 1);
    start();
    run(block);
    EXPECT_EQ(out->samples[33], high);
    EXPECT_EQ(out->samples[34], 0.0f);
    ASSERT_FALSE(out->reports_after(0).empty());
    EXPECT_EQ(out->reports_after(0).front().time, 34);
}

} // namespace
} // namespace kv::sound_test

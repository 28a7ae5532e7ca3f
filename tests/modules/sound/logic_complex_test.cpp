#include "modules/sound/logic_complex.h"

#include "rig_fixture.h"

#include <string>
#include <vector>

namespace kv::sound_test {
namespace {

class ClockedLogicTest : public SoundModuleTest {
  protected:
    // A logic input on plug `plug` of m that goes high at each listed time and low `width`
    // samples later, each change a static report, as a gate upstream sends them.
    void pulses(int32_t plug, ug_base* m, const std::vector<sample_time>& rises, sample_time width) {
        rig_source* s = constant(0.0f, plug, m);
        for (sample_time r : rises) {
            rig.at(r, [s] { s->hold(high); });
            rig.at(r + width, [s] { s->hold(0.0f); });
        }
    }
};

// The outputs' levels at time t, as a string of '1' and '0' from output 0 on.
std::string levels_at(const std::vector<ug_probe*>& outs, sample_time t) {
    std::string s;
    for (const ug_probe* p : outs) s += p->samples[static_cast<size_t>(t)] == high ? '1' : '0';
    return s;
}

struct sequence_case {
    const char* name;
    std::string id;
    int32_t extra_outputs;
    std::vector<sample_time> clock_rises;
    std::vector<sample_time> reset_rises;
    std::vector<sample_time> data_rises; // shift register "Input"
    sample_time data_width;
    // (time, levels of every output from output 0 on)
    std::vector<std::pair<sample_time, std::string>> expect;
};

TEST_F(ClockedLogicTest, CountersAndShiftRegisterStepThroughTheirSequences) {
    const sample_time w = 5; // clock pulse width
    std::vector<sample_time> five, ten, many;
    for (int k = 0; k < 5; ++k) five.push_back(20 + 10 * k);
    for (int k = 0; k < 10; ++k) ten.push_back(20 + 10 * k);
    for (int k = 0; k < 256; ++k) many.push_back(20 + 10 * k);
    const sequence_case cases[] = {
        {"binary counter, five edges",
         "Binary Counter",
         0,
         five,
         {},
         {},
         0,
         {{0, "00000000"},
          {19, "00000000"},
          {20, "10000000"},
          {30, "01000000"},
          {59, "00100000"},
          {60, "10100000"}}},
        {"binary counter, reset clears, clocks ignored while reset is high",
         "Binary Counter",
         0,
         {20, 30, 40, 60, 70},
         {35}, // high from 35 to 42: the clock edge at 40 is ignored
         {},
         0,
         {{34, "01000000"}, {35, "00000000"}, {40, "00000000"}, {60, "10000000"}, {70, "01000000"}}},
        {"binary counter wraps after 256 edges",
         "Binary Counter",
         0,
         many,
         {},
         {},
         0,
         {{20 + 10 * 254, "11111111"}, {20 + 10 * 255, "00000000"}}},
        {"step counter2 with three outputs",
         "Step Counter2",
         3,
         {20, 30, 40, 50},
         {},
         {},
         0,
         {{0, "100"}, {20, "010"}, {30, "001"}, {40, "100"}, {50, "010"}}},
        {"step counter2 reset", "Step Counter2", 3, {20}, {30}, {}, 0, {{25, "010"}, {30, "100"}}},
        {"decade counter",
         "Decade Counter",
         0,
         ten,
         {},
         {},
         0,
         {{0, "1000000000"}, {20, "0100000000"}, {100, "0000000001"}, {110, "1000000000"}}},
        {"shift register: high, low, low",
         "Shift Register",
         0,
         {20, 30, 40},
         {},
         {18},
         4,
         {{19, "0000000000"}, {20, "1000000000"}, {30, "0100000000"}, {40, "0010000000"}}},
    };
    struct made {
        const sequence_case* c;
        std::vector<ug_probe*> outs;
    };
    std::vector<made> all;
    sample_time longest = 0;
    for (const sequence_case& c : cases) {
        ug_base* m = add(c.id, 0, c.extra_outputs);
        const bool shift = c.id == "Shift Register";
        pulses(0, m, c.clock_rises, w);
        pulses(shift ? 2 : 1, m, c.reset_rises, c.id == "Binary Counter" ? 8 : w);
        if (shift) pulses(1, m, c.data_rises, c.data_width);
        made x{&c, {}};
        for (size_t p = 0; p < m->plugs.size(); ++p)
            if (m->plugs[p]->direction == DR_OUT) x.outs.push_back(watch(m, static_cast<int32_t>(p)));
        all.push_back(x);
        for (const auto& e : c.expect) longest = std::max(longest, e.first + 1);
    }
    start();
    run(longest);
    for (const made& x : all)
        for (const auto& [t, want] : x.c->expect)
            EXPECT_EQ(levels_at(x.outs, t), want) << x.c->name << " at " << t;
}

// Every changed output reports a static state at the sample of the edge; nothing streams.
TEST_F(ClockedLogicTest, EdgesChangeOutputsAtTheirExactSampleAsStaticReports) {
    auto* counter = add<ug_logic_decade>("Decade Counter");
    const sample_time edge = 2 * block + 17;
    // Streaming: the edge is found inside the block.
    stream([edge](sample_time t) { return t >= edge && t < edge + 3 ? 1.0f : 0.0f; }, 0, counter);
    constant(0, 1, counter);
    ug_probe* b0 = watch(counter, 2);
    ug_probe* b1 = watch(counter, 3);
    start();
    run(4 * block);
    EXPECT_EQ(b0->samples[edge - 1], high);
    EXPECT_EQ(b0->samples[edge], 0.0f);
    EXPECT_EQ(b1->samples[edge - 1], 0.0f);
    EXPECT_EQ(b1->samples[edge], high);
    EXPECT_EQ(b0->reports.back(), (ug_probe::report{edge, ST_STATIC, 0.0f}));
    EXPECT_EQ(b1->reports.back(), (ug_probe::report{edge, ST_STATIC, high}));
    for (const ug_probe* p : {b0, b1})
        for (const auto& r : p->reports) EXPECT_NE(r.state, ST_RUN);
}

TEST_F(ClockedLogicTest, AClockWanderingInsideTheBandNeverCountsAndOneFullSwingCountsOnce) {
    auto* counter = add<ug_logic_Bin_Count>("Binary Counter");
    stream(
        [](sample_time t) {
            if (t < 100) return (t % 2) ? 0.2f : 0.3f; // 2 V .. 3 V
            if (t < 110) return 0.34f;                 // above 3.3333334 V
            if (t < 120) return 0.2f;                  // back into the band
            return 0.16f;                              // below 1.6666667 V
        },
        0, counter);
    constant(0, 1, counter);
    start();
    run(2 * block);
    EXPECT_EQ(counter->count(), 1u);
}

struct start_case {
    const char* name;
    std::string id;
    int32_t extra_outputs;
    std::string want; // outputs after a clock high from the first sample
};

// A clock already high when the engine starts is an edge at sample time 0.
TEST_F(ClockedLogicTest, AClockHighAtStartCountsOnlyForTheOldCounters) {
    const start_case cases[] = {
        {"step counter advances", "Step Counter", 3, "010"},
        {"step counter2 does not", "Step Counter2", 3, "100"},
        {"decade counter advances", "Decade Counter", 0, "0100000000"},
        {"binary counter does not", "Binary Counter", 0, "00000000"},
    };
    std::vector<std::vector<ug_probe*>> outs;
    for (const start_case& c : cases) {
        ug_base* m = add(c.id, 0, c.extra_outputs);
        constant(high, 0, m);
        constant(0, 1, m);
        std::vector<ug_probe*> o;
        for (size_t p = 2; p < m->plugs.size(); ++p) o.push_back(watch(m, static_cast<int32_t>(p)));
        outs.push_back(o);
    }
    start();
    run(block);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(levels_at(outs[i], 5), cases[i].want) << cases[i].name;
}

TEST_F(ClockedLogicTest, ShiftRegisterKeepsShiftingWhileResetIsHigh) {
    auto* reg = add<ug_logic_shift>("Shift Register");
    pulses(0, reg, {20, 30, 40}, 5);
    constant(high, 1, reg);    // data always high
    pulses(2, reg, {25}, 100); // reset rises at 25 and stays high
    start();
    run(block);
    EXPECT_EQ(reg->bits(), 0b11u); // cleared at 25, then two shifts of 1
}

TEST_F(ClockedLogicTest, SleepsOneBlockAfterTheLastOutputChange) {
    auto* counter = add<ug_logic_counter2>("Step Counter2", 0, 2);
    const sample_time edge = 700;
    pulses(0, counter, {edge}, 1000);
    constant(0, 1, counter);
    // An output driver repeats its value for the rest of the block of the change and one block
    // more, reports that it may sleep in the block after, and the module leaves in the next.
    const auto leaves = [this](sample_time change) { return (change / block + 3) * block; };
    start();
    EXPECT_EQ(run_until_asleep(counter), leaves(0));
    EXPECT_EQ(run_until_asleep(counter, edge), leaves(edge));
    EXPECT_EQ(counter->position(), 1);
}

} // namespace
} // namespace kv::sound_test

/*
 * Drives the value ramp, lookup tables, hysteresis gate, checked conversion and small helpers of
 * the signal utilities and compares their results with hand-worked numbers. The ramp tests run
 * against a fake output plug, which holds a block of 16 samples and logs each state message sent
 * to it. A target is set first, then process calls write ranges of that block, while a may_sleep
 * flag passed by reference is cleared whenever samples were written. The sinc tests check one
 * table's contents first, then have several threads request the process-wide table together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "engine/signal_utils.h"
#include "support/wait.h"

namespace kv {
namespace {

// An output plug that records the stream states it is asked to send.
struct fake_plug {
    // -9 marks a sample nobody has written, since the ramps tested here stay between 0 and 2.
    std::vector<float> samples = std::vector<float>(16, -9.0f);
    std::vector<std::pair<int64_t, int32_t>> sent; // (time, state)
    // Non-zero, so a stream time cannot be mistaken for an index into the block: index 2 is time
    // 1002.
    int64_t block_start = 1000;
    float* get_sample_buffer() { return samples.data(); }
};
void ramp_transmit_state(fake_plug& p, int64_t time, int32_t state) {
    p.sent.emplace_back(time, state);
}
int64_t ramp_block_start(const fake_plug& p) {
    return p.block_start;
}
int32_t ramp_block_size(const fake_plug& p) {
    return static_cast<int32_t>(p.samples.size());
}

using ramp = basic_value_ramp<fake_plug>;
constexpr int32_t run = 2, stat = 1;

// Brings a ramp to rest at zero before a test sets a target. The ramp is attached to the plug
// inside the same fixture, so a fixture must stay where it was built.
struct ramp_fixture {
    fake_plug plug;
    ramp r;
    bool may_sleep = true;
    explicit ramp_fixture(int32_t mode, int32_t length = 4) {
        r.init(mode, length);
        r.attach(&plug);
        r.process(0, 16, may_sleep); // write the initial block of zeros
        r.process(0, 16, may_sleep);
        // Put the marker back over the zeros, so that a test sees just the samples written by its
        // own process calls.
        plug.samples.assign(16, -9.0f);
        // The calls above may have cleared the flag, and process is not relied on to set it again.
        may_sleep = true;
    }
};

TEST(ValueRamp, ReachesItsTargetInTheStatedSamples) {
    struct ramp_case {
        const char* name;
        int32_t mode;
        int32_t n;
        // Ends with one held sample after the target is reached. The cubic values follow 3t^2 -
        // 2t^3, so t = 0.25 gives 0.1875 - 0.03125 = 0.15625.
        std::vector<float> expected; // the first samples of the block
        bool sends_run;
    };
    const ramp_case cases[] = {
        {"linear", ramp::mode_linear, 4, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f}, true},
        {"cubic", ramp::mode_cubic, 4, {0.15625f, 0.5f, 0.84375f, 1.0f, 1.0f}, true},
        {"jump mode", ramp::mode_jump, 4, {1.0f, 1.0f}, false},
        {"length 0 jumps", ramp::mode_cubic, 0, {1.0f, 1.0f}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ramp_fixture f(c.mode);
        f.r.set_target(1003, 1.0f, c.n);
        // Writes indices 2 to 9. The result is false in the call in which the ramp arrives at its
        // target, and true while it is still ramping or already at rest.
        EXPECT_FALSE(f.r.process(2, 8, f.may_sleep));
        EXPECT_FALSE(f.may_sleep);
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_FLOAT_EQ(f.plug.samples[2 + k], c.expected[k]) << k;
        EXPECT_EQ(f.plug.samples[10], -9.0f); // nothing beyond the count
        // The static state carries the time of the sample that first equals the target, the last
        // but one in the expected list. The linear case has 5 entries, giving 1000 + 2 + 5 - 2 =
        // 1005; a jump has 2, giving 1002.
        const int64_t static_at = 1000 + 2 + static_cast<int64_t>(c.expected.size()) - 2;
        std::vector<std::pair<int64_t, int32_t>> sent;
        // The run state carries the time handed to set_target, not the time of the first ramp
        // sample. A jump goes straight to static.
        if (c.sends_run) sent.emplace_back(1003, run);
        sent.emplace_back(static_at, stat);
        EXPECT_EQ(f.plug.sent, sent);
        EXPECT_TRUE(f.r.finished);
        EXPECT_EQ(f.r.current, 1.0f);
    }
}

TEST(ValueRamp, RampAcrossCallsThenOneBlockOfConstantsThenSleep) {
    ramp_fixture f(ramp::mode_linear);
    // Six steps from 0 to 2 are 1/3 each, so the first call stops at 4/3 and the second must carry
    // on from there.
    f.r.set_target(0, 2.0f, 6);
    EXPECT_TRUE(f.r.process(0, 4, f.may_sleep)); // still ramping
    EXPECT_FALSE(f.r.process(4, 4, f.may_sleep));
    const float expected[] = {1.0f / 3, 2.0f / 3, 1.0f, 4.0f / 3, 5.0f / 3, 2.0f, 2.0f, 2.0f};
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(f.plug.samples[k], expected[k]) << k;

    // A block (16 samples) of constants, in pieces, then nothing more.
    f.plug.samples.assign(16, -9.0f);
    // Set to true before each call, because a flag left false by the previous one would hide
    // whether this call cleared it.
    f.may_sleep = true;
    EXPECT_TRUE(f.r.process(0, 10, f.may_sleep));
    EXPECT_FALSE(f.may_sleep);
    f.may_sleep = true;
    EXPECT_TRUE(f.r.process(10, 6, f.may_sleep));
    EXPECT_FALSE(f.may_sleep);
    EXPECT_EQ(f.plug.samples, std::vector<float>(16, 2.0f));
    f.may_sleep = true;
    // Spoil one sample: if the idle ramp still wrote its constant, the marker would be replaced by
    // 2.
    f.plug.samples[0] = -9.0f;
    EXPECT_TRUE(f.r.process(0, 16, f.may_sleep));
    EXPECT_TRUE(f.may_sleep);
    EXPECT_EQ(f.plug.samples[0], -9.0f);
}

TEST(ValueRamp, SameTargetAfterFinishingDoesNothing) {
    ramp_fixture f(ramp::mode_linear);
    f.r.set_target(0, 0.5f, 4);
    f.r.process(0, 8, f.may_sleep);
    // Counted after the ramp has ended, so its own messages are included and just those caused by
    // the repeated target would show.
    const auto sent = f.plug.sent.size();
    f.r.set_target_now(100, 0.5f);
    EXPECT_TRUE(f.r.finished);
    EXPECT_EQ(f.plug.sent.size(), sent);
}

TEST(LookupTable, InterpolatesInsideAndHoldsAtTheEnds) {
    ULookup t;
    // 513 entries make 512 intervals, so a position p reads index p * 512. Each entry is twice its
    // index: 1.25 / 512 lands at index 1.25 and gives 2.5.
    t.set_size(513);
    for (int i = 0; i < 513; ++i) t.data[i] = static_cast<float>(i * 2);
    const std::pair<float, float> cases[] = {
        {0.5f, 512.0f},          // exactly entry 256
        {0.0f, 0.0f},            // first entry
        {-0.1f, 0.0f},           // negative reads entry 0
        {1.25f / 512, 2.5f},     // between entries 1 and 2
        {511.5f / 512, 1023.0f}, // between the last two entries
        {1.0f, 1024.0f},         // the last entry itself
        {3.0f, 1024.0f},         // beyond the end holds the last entry
        {std::nanf(""), 0.0f},   // NaN reads entry 0
    };
    for (const auto& [position, expected] : cases)
        EXPECT_FLOAT_EQ(t.interpolate(position), expected) << position;
}

// set_value replaces magnitudes as small as 1e-25 by zero, for either sign, but keeps 1e-19.
// set_raw stores what it is given. 1e-25 is still a normal float, so this cut-off lies well above
// the denormal range.
TEST(LookupTable, WavetableStoresTinyValuesAsZero) {
    Uwavetable w;
    w.set_size(4);
    w.set_value(0, 1e-25f);
    w.set_value(1, -1e-25f);
    w.set_value(2, 1e-19f);
    w.set_raw(3, 1e-25f);
    EXPECT_EQ(w.get(0), 0.0f);
    EXPECT_EQ(w.get(1), 0.0f);
    EXPECT_EQ(w.get(2), 1e-19f);
    EXPECT_EQ(w.get(3), 1e-25f);
}

TEST(SincTable, RowsSumToOneAndRowZeroIsTheSampleItself) {
    ULookup shared;
    ULookup& t = get_sinc_interpolation_table(shared);
    ASSERT_EQ(&t, &shared);
    ASSERT_TRUE(t.filled);
    ASSERT_EQ(t.size, sinc_table_size);
    // There are 33 rows of 8 weights, row r standing for the fraction r / 32 with both ends
    // included. A sum of 1 means a constant signal keeps its level at that fraction.
    for (int r = 0; r < 33; ++r) {
        double sum = 0;
        for (int k = 0; k < 8; ++k) sum += t.data[8 * r + k];
        EXPECT_NEAR(sum, 1.0, 1e-6) << r;
    }
    // Fraction 0 passes the centre tap (stored reversed at 7 - 4) and nothing else.
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(t.data[k], k == 3 ? 1.0f : 0.0f, 1e-6f) << k;
    // Fraction 1 is the same one tap later.
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(t.data[256 + k], k == 4 ? 1.0f : 0.0f, 1e-6f) << k;
    // Half way, the two middle taps weigh the same and the row is symmetric.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(t.data[128 + k], t.data[128 + 7 - k], 1e-6f) << k;

    t.data[3] = 42.0f; // a filled table is left alone
    get_sinc_interpolation_table(shared);
    EXPECT_EQ(t.data[3], 42.0f);
}

// Engines on several threads opening their first players at once: each must find the process's
// table whole, never half filled or being filled again under it.
TEST(SincTable, EnginesOnSeveralThreadsFindTheSharedTableWhole) {
    // Built in a private table, so the expected values do not depend on the shared one the threads
    // are about to request.
    ULookup reference;
    get_sinc_interpolation_table(reference);
    const std::vector<float> expected(reference.data.get(), reference.data.get() + sinc_table_size);

    constexpr int engines = 4;
    // Sized before the threads start: each thread assigns to its own element, so no lock is needed
    // and the outer vector never reallocates under them.
    std::vector<std::vector<float>> seen(engines);
    std::atomic<int> ready{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < engines; ++i)
        threads.emplace_back([&, i] {
            // Hold each thread until all four have started, so that their requests for the table
            // overlap as far as possible.
            ready.fetch_add(1);
            (void)test::spin_until([&] { return ready.load() == engines; });
            const ULookup& table = shared_sinc_interpolation_table();
            // A table that is not ready leaves this thread's copy empty, which then fails the
            // comparison on the main thread.
            if (table.filled.load() && table.size == sinc_table_size)
                seen[static_cast<size_t>(i)].assign(table.data.get(), table.data.get() + sinc_table_size);
            finished.fetch_add(1);
        });
    // Wait with a deadline before joining, since join would hang on a stuck thread. Leaving the
    // test is no way out either: destroying a joinable std::thread terminates the process.
    if (!test::wait_until([&] { return finished.load() == engines; })) {
        std::fprintf(stderr, "the threads asking for the shared table did not finish within the deadline\n");
        std::abort();
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < engines; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], expected) << "thread " << i;
}

TEST(HysteresisGate, SwitchesAbove333AndBelow167Volts) {
    struct step {
        float x;
        bool changed;
        bool state_after;
    };
    // The state carries over from step to step, so the order matters: 0.20 lies between the
    // thresholds and keeps the gate on only because 0.334 switched it on before.
    const step steps[] = {
        {0.30f, false, false}, {0.333f, false, false}, {0.334f, true, true}, {0.20f, false, true},
        {0.167f, false, true}, {0.166f, true, false},  {0.0f, false, false}, {1.0f, true, true},
    };
    bool state = false;
    for (const auto& s : steps) {
        EXPECT_EQ(hysteresis_gate(s.x, state), s.changed) << s.x;
        EXPECT_EQ(state, s.state_after) << s.x;
    }
}

TEST(CheckedFloatToInt, NanIsZeroThenEverythingIsClampedBeforeTruncation) {
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct conversion {
        double x;
        int32_t lo, hi, want;
    };
    // Clamping comes first because converting an out-of-range double to an integer is undefined in
    // C++. NaN counts as 0 and is then clamped too, so a range of 1 to 10 yields 1.
    const conversion cases[] = {
        {2.9, -10, 10, 2},
        {-2.9, -10, 10, -2},
        {nan, -10, 10, 0},
        {nan, 1, 10, 1},
        {inf, -10, 10, 10},
        {-inf, -10, 10, -10},
        {1e300, 0, 2147483647, 2147483647},
        {-0.0, -10, 10, 0},
        {9.999, 0, 10, 9},
    };
    for (const conversion& c : cases) EXPECT_EQ(checked_float_to_int(c.x, c.lo, c.hi), c.want) << c.x;
    // 2^62 is exactly representable as a double, so the clamped value converts back without
    // rounding past the limit.
    EXPECT_EQ(checked_float_to_int<int64_t>(1e30, 1, int64_t{1} << 62), int64_t{1} << 62);
}

// Numbers outside 0 to 2, negative ones included, give a fixed error text rather than a null
// pointer.
TEST(SignalUtils, StateNames) {
    EXPECT_STREQ(GetStatString(0), "ST_STOP");
    EXPECT_STREQ(GetStatString(1), "ST_STATIC");
    EXPECT_STREQ(GetStatString(2), "ST_RUN");
    EXPECT_STREQ(GetStatString(3), "GetStatString ERROR");
    EXPECT_STREQ(GetStatString(-1), "GetStatString ERROR");
}

TEST(SignalUtils, FlushToZeroTurnsDenormalResultsIntoZero) {
    // volatile keeps the compiler from working out the product in advance, where the processor's
    // mode would have no effect. 1e-30 * 1e-10 is 1e-40, below the smallest normal float of about
    // 1.18e-38.
    volatile float tiny = 1e-30f;
    volatile float scale = 1e-10f;
    enable_flush_to_zero();
    EXPECT_EQ(tiny * scale, 0.0f);
}

} // namespace
} // namespace kv

// The scheduler times modules in only some pieces and lets each metered piece stand for the ones
// in between. These run many metering windows on a clock that moves only while modules work, so
// every figure can be checked against the time really spent.

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "platform/framework/clock.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {
namespace {

// Moves only when told; counts how often it is read.
class counting_clock final : public platform::Clock {
  public:
    int64_t now_ns() const noexcept override {
        reads.fetch_add(1, std::memory_order_relaxed);
        return now.load(std::memory_order_relaxed);
    }
    int64_t wall_ns() const noexcept override { return now.load(std::memory_order_relaxed); }
    void sleep_ms(int64_t ms) override { now.fetch_add(ms * 1'000'000, std::memory_order_relaxed); }

    std::atomic<int64_t> now{1'000'000};
    mutable std::atomic<int64_t> reads{0};
};

// Spends base_ns of the clock in every block, and burst_ns more in every period-th block.
class ug_cost : public ug_base {
  public:
    ug_cost(counting_clock& c, int64_t base, int64_t burst, int32_t period)
        : clock_(c), base_ns(base), burst_ns(burst), period_(period) {
        set_sub_process(&ug_cost::work);
    }
    std::unique_ptr<ug_base> create_new() override {
        return std::make_unique<ug_cost>(clock_, base_ns, burst_ns, period_);
    }
    void work(int32_t, int32_t) noexcept {
        int64_t ns = base_ns;
        if (period_ > 0 && blocks_ % period_ == 0) ns += burst_ns;
        ++blocks_;
        clock_.now.fetch_add(ns, std::memory_order_relaxed);
        spent_ns += ns;
    }
    int64_t spent_ns = 0;

  private:
    counting_clock& clock_;
    int64_t base_ns;
    int64_t burst_ns;
    int32_t period_;
    int64_t blocks_ = 0;
};

struct metering_run {
    std::vector<double> charged; // ticks charged to each module over all windows
    double windows = 0;          // ticks of all windows
    double pieces = 0;
    double largest = 0; // the largest share of its window that one window was charged
};

// Steps the engine piece by piece, idle for idle_ns after each as when a device sets the pace;
// whenever a window's result is ready, takes it as the editor
// does and starts the next window.
metering_run run_windows(test::engine_harness& h, counting_clock& clock, const std::vector<ug_cost*>& modules,
                         int32_t block, int32_t windows, int64_t idle_ns) {
    metering_run r;
    r.charged.assign(modules.size(), 0.0);
    for (int32_t done = 0; done < windows;) {
        h.step(block);
        clock.now.fetch_add(idle_ns, std::memory_order_relaxed); // waiting for the device
        r.pieces += 1;
        if (h.master.metering_state.load() != 1) continue;
        const auto window = static_cast<double>(h.master.last_window_ticks.load());
        r.windows += window;
        double in_window = 0;
        for (size_t i = 0; i < modules.size(); ++i) {
            r.charged[i] += modules[i]->cpu_ticks;
            in_window += modules[i]->cpu_ticks;
            modules[i]->cpu_ticks = 0;
        }
        r.largest = std::max(r.largest, in_window / window);
        h.master.metering_state = 2;
        ++done;
    }
    return r;
}

// A steady module and two whose work comes in bursts, one of them every 16th block, as often as
// the scheduler meters on average: each module's share of the charged time is its share of the
// time spent, and the charged time adds up to the time spent.
TEST(CpuMeteringSamples, FiguresStayRightOnAverageAndMostPiecesReadNoClock) {
    counting_clock clock;
    platform::ScopedClock use(clock);
    constexpr int32_t block = 64;
    test::engine_harness h(block);
    std::vector<ug_cost*> modules = {
        h.add<ug_cost>(clock, 20000, 0, 0),      // 20 µs every block
        h.add<ug_cost>(clock, 3000, 320000, 16), // 3 µs, and 320 µs more every 16th block
        h.add<ug_cost>(clock, 5000, 240000, 13), // 5 µs, and 240 µs more every 13th block
    };
    h.start();
    h.step(block); // the first window closes at once
    h.master.metering_state = 2;
    const int64_t reads_before = clock.reads.load();
    for (auto* m : modules) m->spent_ns = 0;

    const metering_run r = run_windows(h, clock, modules, block, 100, 66'000); // half the time idle

    double charged = 0;
    for (double c : r.charged) charged += c;
    double spent = 0; // ns, counted from the first window on: the same as ticks × 100
    for (auto* m : modules) spent += static_cast<double>(m->spent_ns);
    EXPECT_NEAR(charged * 100 / spent, 1.0, 0.05);
    EXPECT_NEAR(charged / r.windows, 0.5, 0.03);
    for (size_t i = 0; i < modules.size(); ++i)
        EXPECT_NEAR(r.charged[i] / charged, static_cast<double>(modules[i]->spent_ns) / spent, 0.03)
            << "module " << i;

    // One reading at the end of each piece, one per module in the metered ones.
    const double reads_per_module_piece = static_cast<double>(clock.reads.load() - reads_before) /
                                          (r.pieces * static_cast<double>(modules.size()));
    EXPECT_LT(reads_per_module_piece, 0.6);
}

// With many modules the per-module share of the readings falls toward one in sixteen pieces.
TEST(CpuMeteringSamples, LongListsReadTheClockInAboutOnePieceInSixteen) {
    counting_clock clock;
    platform::ScopedClock use(clock);
    constexpr int32_t block = 64;
    test::engine_harness h(block);
    std::vector<ug_cost*> modules;
    modules.reserve(100);
    for (int i = 0; i < 100; ++i) modules.push_back(h.add<ug_cost>(clock, 2000, 0, 0));
    h.start();
    h.step(block);
    h.master.metering_state = 2;
    const int64_t reads_before = clock.reads.load();
    const metering_run r = run_windows(h, clock, modules, block, 20, 200'000);
    const double reads_per_module_piece = static_cast<double>(clock.reads.load() - reads_before) /
                                          (r.pieces * static_cast<double>(modules.size()));
    EXPECT_LT(reads_per_module_piece, 0.09);
    // Every module costs the same and the engine idles half the time: each is charged 1/200 of it.
    for (double c : r.charged) EXPECT_NEAR(c, r.windows / 200, r.windows / 200 * 0.02);
}

// A piece interrupted while it is timed (here 20 ms in one block of 101) is not multiplied into
// more time than the window holds.
TEST(CpuMeteringSamples, AnInterruptedPieceNeverFillsMoreThanItsWindow) {
    counting_clock clock;
    platform::ScopedClock use(clock);
    constexpr int32_t block = 64;
    test::engine_harness h(block);
    std::vector<ug_cost*> modules = {h.add<ug_cost>(clock, 1000, 20'000'000, 101)};
    h.start();
    h.step(block);
    h.master.metering_state = 2;
    const metering_run r = run_windows(h, clock, modules, block, 100, 1000);
    EXPECT_LE(r.largest, 1.0);
    EXPECT_GT(r.largest, 0.3);
}

} // namespace
} // namespace kv

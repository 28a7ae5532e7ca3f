/*
 * Runs IO_None, which plays to no device, against a fake clock, so the timing checks don't depend
 * on the speed of the machine. The fixture attaches the harness's master and an idle-time client
 * to the driver, and run() takes it through open, start and run. The engine then calls
 * ug_block_counter for each block, which records size and time and asks for the stop itself. A
 * test therefore sets stop_after, or the master's stop_requested, before it calls run().
 */
#include "engine/driver_none.h"

#include "engine/scheduler.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/clock.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Counts the blocks it runs and asks for the stop after stop_after of them; notes the clock
// (ms since the driver's start) at every block.
class ug_block_counter : public ug_base {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_block_counter>(); }
    void process_block(int32_t n) noexcept override {
        clock += n;
        // The vectors may allocate as they grow, so the recording is exempted from the audio
        // thread's rules until this scope ends.
        const platform::audio_thread_exemption recording;
        sizes.push_back(n);
        times_ms.push_back(platform::now_ms());
        // Equality fires once, at the block that reaches stop_after. A second run needs sizes
        // cleared first, or the count is already past it.
        if (static_cast<int32_t>(sizes.size()) == stop_after) master->request_stop();
    }
    int32_t stop_after = 1;
    std::vector<int32_t> sizes;
    std::vector<int64_t> times_ms;
};

class idle_client final : public audio_driver_client {
  public:
    void add_idle_time(int32_t ms) noexcept override { idle_ms += ms; }
    int64_t get_start_time() const noexcept override { return 0; }
    int64_t idle_ms = 0;
};

struct NoneDriver : ::testing::Test {
    NoneDriver() : harness(96, 44100.0f) {
        counter = harness.add<ug_block_counter>();
        harness.start();
        driver.attach_master(&harness.master);
        driver.attach_client(&client);
    }
    // Opens, starts and runs the driver as the device manager does.
    void run() {
        // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(driver.open("<none>", false, false));
        ASSERT_TRUE(driver.start());
        driver.run();
    }

    // Declaration order matters: the fake clock is installed before the harness and driver are
    // built, and the driver is destroyed before the client and master it holds.
    platform::FakeClock clock{5'000'000'000};
    platform::ScopedClock scoped{clock};
    test::engine_harness harness;
    ug_block_counter* counter = nullptr;
    idle_client client;
    IO_None driver;
};

TEST_F(NoneDriver, ReportsItsFixedShape) {
    EXPECT_EQ(driver.get_sample_rate(), 44100);
    EXPECT_EQ(driver.get_block_size(), 96);
    EXPECT_EQ(driver.get_latency(), 0);
    EXPECT_EQ(driver.get_driver_sample_rate(), 0);
    EXPECT_EQ(driver.output_channel_count(), 2);
    EXPECT_EQ(driver.input_channel_count(), 0);
    EXPECT_FALSE(driver.is_asio());
    EXPECT_FALSE(driver.is_real_time());
    driver.paced = true;
    EXPECT_TRUE(driver.is_real_time());
}

TEST_F(NoneDriver, ListsOneDeviceOnceHoweverOftenItIsWalked) {
    for (int pass = 0; pass < 2; ++pass) {
        it_IO_output_info it(driver);
        std::vector<std::string> ids;
        for (it.First(); !it.IsDone(); it.Next()) {
            EXPECT_EQ(it.CurrentItem()->get_name(), "<none>");
            EXPECT_EQ(it.CurrentItem()->get_driver(), &driver);
            ids.push_back(it.CurrentItem()->get_id());
        }
        EXPECT_EQ(ids, std::vector<std::string>{"<none>"});
    }
}

TEST_F(NoneDriver, UnpacedRunsBlocksBackToBackWithoutWaiting) {
    counter->stop_after = 1000;
    run();
    EXPECT_EQ(counter->sizes, std::vector<int32_t>(1000, 96));
    EXPECT_EQ(harness.master.clock, 96000);
    EXPECT_EQ(clock.sleep_count(), 0);
    EXPECT_EQ(client.idle_ms, 0);
}

TEST_F(NoneDriver, PacedAudioTimeFollowsTheClockAndTheWaitCountsAsIdle) {
    driver.paced = true;
    counter->stop_after = 441; // one second at 44100 Hz is 459.4 blocks; 441 blocks are 960 ms
    // Block times are absolute, so begin is subtracted below. The bound rounds down: block 1 may
    // start from 2 ms (96000 / 44100), block 440 from 957 ms.
    const int64_t begin = clock.now_ms();
    run();
    ASSERT_EQ(counter->times_ms.size(), 441u);
    EXPECT_EQ(clock.now_ms() - begin, 960);
    EXPECT_EQ(client.idle_ms, 960);
    // Block k never starts before its audio time: k x 96 samples at 44100 Hz.
    for (size_t k = 0; k < counter->times_ms.size(); ++k)
        ASSERT_GE(counter->times_ms[k] - begin, static_cast<int64_t>(k) * 96 * 1000 / 44100) << k;
}

TEST_F(NoneDriver, StopIsHonouredWithinOneBlock) {
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced);
        driver.paced = paced;
        counter->sizes.clear();
        counter->stop_after = 3;
        run();
        EXPECT_EQ(counter->sizes.size(), 3u);

        // A stop asked for before the run processes nothing.
        counter->sizes.clear();
        harness.master.stop_requested = true;
        run();
        EXPECT_TRUE(counter->sizes.empty());
        // Without this reset the paced pass would begin with a stop pending.
        harness.master.stop_requested = false;
    }
}

} // namespace
} // namespace kv

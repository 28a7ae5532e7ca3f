/*
 * Plays known samples through IO_Directsound and checks what reaches the device, what comes back
 * from capture, how long it takes and which errors are reported. PcmDriver::run() puts a
 * ug_sound_io into the engine, opens the driver, gives its block size to the master and runs it;
 * the module then writes outputs and reads inputs through the driver from inside process_block.
 * The fixture's fake clock moves when something sleeps on it, so waits can be measured exactly.
 * Small PcmBuffer classes stand in for a device that stalls and one that disappears, and the last
 * test uses ALSA's null device without the fake clock.
 */
#include "engine/driver_pcm.h"

#include "engine/scheduler.h"
#include "model/base/ui_msg_target.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/clock.h"
#include "platform/settings/profile.h"
#include "protocol/message_stream.h"
#include "support/temp_dir.h"
#include "tools/engine_harness.h"
#include "tools/fake_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace kv {
namespace {

using platform::PcmDirection;
using platform::PcmResult;

// Distinct 16-bit values for the left and right sample k, exact through the float round trip.
int16_t left_value(int64_t k) {
    // Ranges from -10000 to 9999 and repeats after 20000 samples, while right_value runs from 7000
    // down to -6999 and repeats after 14000. Sample 0 is -10000 on the left and 7000 on the right,
    // so the start of the sound stands out from silence and swapped channels are noticed.
    return static_cast<int16_t>(k % 20000 - 10000);
}
int16_t right_value(int64_t k) {
    return static_cast<int16_t>(7000 - k % 14000);
}

// Plays left_value / right_value through the driver and records what it reads from the inputs
// (into `inputs` buffers); asks for the stop once stop_after samples have run.
class ug_sound_io : public ug_base {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_sound_io>(); }
    void process_block(int32_t n) noexcept override {
        // The test's own buffers and records; the driver's calls run lifted as well.
        const platform::audio_thread_exemption recording;
        // The inputs start at 99.0, far outside the sample range, so a buffer the driver leaves
        // untouched can't pass for silence: 99 x 32768 = 3244032 wraps to -32768 in the 16-bit
        // record.
        std::vector<float> l(n), r(n), in_l(n, 99.0f), in_r(n, 99.0f);
        for (int32_t i = 0; i < n; ++i) {
            l[i] = left_value(written + i) / 32768.0f;
            r[i] = right_value(written + i) / 32768.0f;
        }
        const float* out[] = {l.data(), r.data(), nullptr};
        driver->write_outputs(n, out);
        // With inputs at 1 the second entry is null, so only in_l is offered and heard_right
        // records the filler.
        float* in[] = {in_l.data(), inputs == 2 ? in_r.data() : nullptr, nullptr};
        if (inputs > 0) driver->read_inputs(n, in);
        for (int32_t i = 0; i < n; ++i) {
            heard_left.push_back(static_cast<int16_t>(std::lround(in_l[i] * 32768.0f)));
            heard_right.push_back(static_cast<int16_t>(std::lround(in_r[i] * 32768.0f)));
        }
        // written carries the sample position across blocks, so the next block continues the
        // sequence where this one ended.
        written += n;
        clock += n;
        // Blocks run whole, so the run may pass stop_after: 88200 samples in blocks of 1100 end
        // after 81 blocks, at 89100.
        if (written >= stop_after) master->request_stop();
    }
    IO_base* driver = nullptr;
    int inputs = 0;
    int64_t stop_after = 0;
    int64_t written = 0;
    std::vector<int16_t> heard_left, heard_right;
};

class pcm_idle_client final : public audio_driver_client {
  public:
    void add_idle_time(int32_t ms) noexcept override { idle_ms += ms; }
    int64_t get_start_time() const noexcept override { return 0; }
    int64_t idle_ms = 0;
};

// The first index from which `heard` is non-zero, or heard.size().
size_t first_sound(const std::vector<int16_t>& heard) {
    // All silence gives heard.size(), so callers must check the result against the size before
    // they index with it.
    size_t i = 0;
    while (i < heard.size() && heard[i] == 0) ++i;
    return i;
}

TEST(PcmChunk, QuarterOfTheLatencyInWholeBaseBlocks) {
    struct row {
        int32_t rate, latency, chunk;
    };
    // Rounding can land on either side of the exact quarter: 1200 / 13 is 92.3, taken as 92, which
    // gives 1196, while 22050 / 230 is 95.9, taken as 96, which gives 22080. In the last row 1 ms
    // at 1000 Hz is a single sample, whose quarter would be 0 and is raised to 1.
    const row rows[] = {
        {44100, 100, 1100}, // 4410 samples; a quarter is 1102, 11 blocks of 100
        {44100, 1, 11},     // below one base block: n = 1
        {44100, 0, 11},     // 0 and below are taken as 1 ms
        {44100, -50, 11},   //
        {48000, 100, 1196}, // 1200 in 13 blocks of 92
        {44100, 2000,
         22080},      // 22050 in 230 blocks of 96 {44100, 90000, 22050}, // above 2000 ms taken as 2000 ms
        {1000, 1, 1}, // never 0
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.latency << " ms");
        EXPECT_EQ(IO_Directsound::chunk_samples_for(r.rate, r.latency), r.chunk);
    }
}

// Each id exists once as output and once as capture, so a test can tell by direction which of the
// two was opened. Settings go to a temporary directory, which keeps the saved latency out of the
// user's own profile.
struct PcmDriver : ::testing::Test {
    PcmDriver() : harness(1100, 44100.0f) {
        pcm.add_device(PcmDirection::output, "Default device", "default");
        pcm.add_device(PcmDirection::output, "Card A", "hw:CARD=A,DEV=0");
        pcm.add_device(PcmDirection::capture, "Default capture", "default");
        pcm.add_device(PcmDirection::capture, "Card A capture", "hw:CARD=A,DEV=0");
        ::setenv("KORVANTIS_CONFIG_DIR", config.path().c_str(), 1);
    }
    // This body runs before the members are destroyed, so the variable is gone before the
    // temporary directory it names.
    ~PcmDriver() override { ::unsetenv("KORVANTIS_CONFIG_DIR"); }

    // Opens, starts and runs like the device manager, with io as the only module.
    // inputs: how many buffers the module reads into (0 opens no capture).
    void run(IO_Directsound& driver, const std::string& id, int inputs, int64_t samples) {
        io = harness.add<ug_sound_io>();
        // The driver is a local of the test and dies before the fixture's harness, so no block may
        // run once the test body has ended.
        io->driver = &driver;
        io->inputs = inputs;
        io->stop_after = samples;
        driver.attach_master(&harness.master);
        driver.attach_client(&client);
        ASSERT_TRUE(driver.open(id, inputs > 0, true)) << driver.get_error_text();
        // The block size is known from the driver after open and has to reach the master before
        // the harness starts. At the default 100 ms it is 1100, the size the harness was built
        // with.
        ASSERT_TRUE(harness.master.choose_block_size(driver.get_block_size()));
        harness.start();
        ASSERT_TRUE(driver.start()) << driver.get_error_text();
        driver.run();
        // Needed after run() returns: stopping releases the devices, which is why the input
        // channel count is 0 afterwards even when capture was open.
        driver.stop();
    }

    test::TempDir config;
    platform::FakeClock clock{1'000'000'000};
    platform::ScopedClock scoped{clock};
    platform::FakePcmSystem pcm;
    test::engine_harness harness;
    pcm_idle_client client;
    ug_sound_io* io = nullptr;
};

// The system calls its default device "default", but the driver lists it under "". Tests that open
// "" therefore look for the sound under "default".
TEST_F(PcmDriver, ListsOutputDevicesWithTheDefaultUnderTheEmptyId) {
    IO_Directsound driver(pcm);
    it_IO_output_info it(driver);
    std::vector<std::pair<std::string, std::string>> listed;
    for (it.First(); !it.IsDone(); it.Next())
        listed.emplace_back(it.CurrentItem()->get_name(), it.CurrentItem()->get_id());
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"Default device", ""},
                                                                        {"Card A", "hw:CARD=A,DEV=0"}}));
    EXPECT_FALSE(driver.is_asio());
    EXPECT_TRUE(driver.is_real_time());
}

TEST_F(PcmDriver, PlaysTheEngineOutputInOrderPacedByTheDevice) {
    IO_Directsound driver(pcm);
    EXPECT_EQ(driver.get_latency(), 100);
    const int64_t chunks = 40;
    const int64_t begin = clock.now_ms();
    run(driver, "", 0, chunks * 1100);
    EXPECT_EQ(driver.get_block_size(), 1100);
    EXPECT_EQ(driver.input_channel_count(), 0); // stopped: everything released
    EXPECT_TRUE(driver.get_error_text().empty()) << driver.get_error_text();

    const std::vector<int16_t> played = pcm.played("default");
    // Three chunks of silence lead in; the last chunk is still locked when the run ends.
    ASSERT_GE(played.size(), static_cast<size_t>((chunks - 1 + 3) * 1100 * 2));
    // The record is interleaved, two values for each frame, so three chunks of silence are 6600
    // values and sample k sits at (3300 + k) x 2 for the left and one further for the right.
    for (size_t i = 0; i < 3 * 1100 * 2; ++i) ASSERT_EQ(played[i], 0) << i;
    for (int64_t k = 0; k < (chunks - 1) * 1100; ++k) {
        ASSERT_EQ(played[static_cast<size_t>((3 * 1100 + k) * 2)], left_value(k)) << k;
        ASSERT_EQ(played[static_cast<size_t>((3 * 1100 + k) * 2 + 1)], right_value(k)) << k;
    }
    // Paced by the device (40 chunks of 24.9 ms, four of them queued ahead), and that time was
    // spent waiting.
    const int64_t elapsed = clock.now_ms() - begin;
    // All 40 chunks would last 997 ms. The lower bound is 35 chunks, 873 ms, because the chunks
    // still queued at the end have not been waited for; the upper bound is 41 chunks, 1022 ms.
    EXPECT_GE(elapsed, (chunks - 5) * 1100 * 1000 / 44100);
    EXPECT_LE(elapsed, (chunks + 1) * 1100 * 1000 / 44100);
    EXPECT_GE(client.idle_ms, elapsed - 2);
}

TEST_F(PcmDriver, CaptureGivesLeftToTheFirstBufferAndRightToTheSecond) {
    std::vector<int16_t> input;
    // Neither channel ever holds 0, so the first non-zero value heard is the first recorded frame.
    // Left is positive and right negative, which shows a swap at once.
    for (int64_t k = 0; k < 30 * 1100; ++k) {
        input.push_back(static_cast<int16_t>(1 + k % 3000));  // left
        input.push_back(static_cast<int16_t>(-1 - k % 5000)); // right
    }
    pcm.set_input("hw:CARD=A,DEV=0", input);
    IO_Directsound driver(pcm);
    run(driver, "hw:CARD=A,DEV=0", 2, 30 * 1100);
    EXPECT_EQ(pcm.open_count(PcmDirection::capture, "hw:CARD=A,DEV=0"), 1);
    EXPECT_EQ(pcm.open_count(PcmDirection::capture, "default"), 0);

    // Capture runs 4 to 5 chunks behind: silence, then the recording from its first frame on.
    const size_t start = first_sound(io->heard_left);
    ASSERT_LT(start, io->heard_left.size());
    // The silence before the recording must be whole chunks; any other start would mean that
    // frames were lost or shifted inside a chunk.
    EXPECT_EQ(start % 1100, 0u);
    EXPECT_EQ(first_sound(io->heard_right), start);
    const size_t n = io->heard_left.size() - start;
    ASSERT_GE(n, 10u * 1100);
    for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(io->heard_left[start + k], input[2 * k]) << k;
        ASSERT_EQ(io->heard_right[start + k], input[2 * k + 1]) << k;
    }
}

TEST_F(PcmDriver, ASingleInputBufferGetsTheLeftChannel) {
    std::vector<int16_t> input;
    for (int64_t k = 0; k < 20 * 1100; ++k) {
        input.push_back(static_cast<int16_t>(100 + k % 50));
        // A constant far from the left values of 100 to 149 makes a mixed or wrong channel
        // visible: averaging both at k = 0 would give -50.
        input.push_back(static_cast<int16_t>(-200));
    }
    pcm.set_input("default", input);
    IO_Directsound driver(pcm);
    run(driver, "", 1, 20 * 1100);
    const size_t start = first_sound(io->heard_left);
    ASSERT_LT(start, io->heard_left.size());
    for (size_t k = 0; start + k < io->heard_left.size(); ++k)
        ASSERT_EQ(io->heard_left[start + k], input[2 * k]) << k;
}

// The text names the sound system, the device and the system's reason, or the result's words
// when the system gave none.
TEST_F(PcmDriver, OpenFailuresLeaveTheDeviceTextAndOpenNothing) {
    struct row {
        PcmResult result;
        const char* why;
        const char* output_text;
        const char* capture_text;
    };
    // In the first row the reason already quotes the device, so the expected text doesn't name it
    // a second time. The other rows put the device in front, and an empty reason is replaced by
    // words chosen from the result.
    const row rows[] = {
        {PcmResult::no_device, "Cannot open \"default\": No such file or directory",
         "ALSA output: Cannot open \"default\": No such file or directory",
         "ALSA capture: Cannot open \"default\": No such file or directory"},
        {PcmResult::device_error, "The device cannot be set up: Input/output error",
         "ALSA output \"default\": The device cannot be set up: Input/output error",
         "ALSA capture \"default\": The device cannot be set up: Input/output error"},
        {PcmResult::bad_format, "",
         "ALSA output \"default\": the device does not take this sample format or rate",
         "ALSA capture \"default\": the device does not take this sample format or rate"},
        {PcmResult::device_error, "", "ALSA output \"default\": the sound device reported an error",
         "ALSA capture \"default\": the sound device reported an error"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.output_text);
        // A new system for each row keeps the failures set up here from reaching the next one.
        platform::FakePcmSystem system;
        system.add_device(PcmDirection::output, "Default device", "default");
        system.add_device(PcmDirection::capture, "Default capture", "default");
        system.fail_open(PcmDirection::output, "default", r.result, r.why);
        IO_Directsound driver(system);
        EXPECT_FALSE(driver.open("", false, true));
        EXPECT_EQ(driver.get_error_text(), r.output_text);
        EXPECT_EQ(driver.input_channel_count(), 0);

        system.fail_open(PcmDirection::capture, "default", r.result, r.why);
        // The same driver is opened again after its failure, so the capture text must replace the
        // output text left by the first attempt.
        EXPECT_FALSE(driver.open("", true, true));
        EXPECT_EQ(driver.get_error_text(), r.capture_text);
    }
    // An id nobody has is named with the system's answer.
    IO_Directsound driver(pcm);
    EXPECT_FALSE(driver.open("hw:CARD=Gone,DEV=0", false, true));
    EXPECT_EQ(driver.get_error_text(), "ALSA output \"hw:CARD=Gone,DEV=0\": No such device");
}

TEST_F(PcmDriver, WithoutCaptureSupportInputIsReportedAndOutputOpens) {
    platform::FakePcmSystem system;
    system.add_device(PcmDirection::output, "Default device", "default");
    IO_Directsound driver(system);
    // The master is attached although nothing runs, because the message about the missing input is
    // looked for in the harness's host.
    driver.attach_master(&harness.master);
    ASSERT_TRUE(driver.open("", true, true));
    EXPECT_EQ(driver.input_channel_count(), 0);
    EXPECT_EQ(system.open_count(PcmDirection::output, "default"), 1);

    auto messages = harness.host.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second, msg_mbox);
}

TEST_F(PcmDriver, LatencyIsClampedAndSavedOnlyWhenItChanges) {
    IO_Directsound driver(pcm);
    // 100 is already the latency in use, so nothing is written and the profile still answers with
    // the fallback "unset". Later calls save the clamped value: asking for 0 stores 1.
    driver.set_latency(100);
    EXPECT_EQ(platform::GetProfileString("KORVANTIS", "Latency", "unset"), "unset");
    driver.set_latency(250);
    EXPECT_EQ(driver.get_latency(), 250);
    EXPECT_EQ(platform::GetProfileInt("KORVANTIS", "Latency", -1), 250);
    driver.set_latency(0);
    EXPECT_EQ(driver.get_latency(), 1);
    EXPECT_EQ(platform::GetProfileInt("KORVANTIS", "Latency", -1), 1);
    driver.set_latency(5000);
    EXPECT_EQ(driver.get_latency(), 2000);
}

// A device that takes everything and never plays: the play cursor stands still.
class stalled_buffer final : public platform::PcmBuffer {
  public:
    stalled_buffer(PcmDirection direction, const platform::PcmFormat& format, int32_t ring)
        : PcmBuffer(direction, format, ring) {}

  protected:
    int device_start() override { return 0; }
    int device_stop() override { return 0; }
    long device_write(const uint8_t*, long frames) noexcept override {
        fed_ += frames;
        return frames;
    }
    long device_delay() noexcept override { return static_cast<long>(fed_); }
    long device_read(uint8_t*, long) noexcept override { return 0; }
    // Nothing ever moves: every wait lasts its whole time-out.
    void device_wait(int32_t timeout_ms) noexcept override { platform::sleep_ms(timeout_ms); }
    std::string describe_error(int) const override { return "stalled"; }

  private:
    int64_t fed_ = 0;
};

class stalled_system final : public platform::PcmSystem {
  public:
    std::vector<platform::PcmDeviceInfo> output_devices() override { return {{"Stalled", "default"}}; }
    std::vector<platform::PcmDeviceInfo> capture_devices() override { return {}; }
    std::unique_ptr<platform::PcmBuffer> open(PcmDirection direction, std::string_view,
                                              const platform::PcmFormat& format, int32_t ring,
                                              PcmResult& result, std::string&) override {
        result = PcmResult::ok;
        return std::make_unique<stalled_buffer>(direction, format, ring);
    }
};

TEST_F(PcmDriver, AStalledDeviceHoldsEachChunkOnlyFourChunksLong) {
    stalled_system system;
    IO_Directsound driver(system);
    const int64_t begin = clock.now_ms();
    run(driver, "", 0, 6 * 1100);
    // 1100 samples are 25 ms (rounded up): four chunks are 100 ms, more than 52 ms.
    const int64_t elapsed = clock.now_ms() - begin;
    // A chunk that is held costs 4 x 25 = 100 ms. At least four of the six chunks must be held
    // that long, 400 ms, and six with 1 ms to spare each set the ceiling of 606 ms. A stall is not
    // a device error, so the error text stays empty.
    EXPECT_GE(elapsed, 4 * 100);
    EXPECT_LE(elapsed, 6 * 101);
    EXPECT_TRUE(driver.get_error_text().empty()) << driver.get_error_text();
}

// A device that plays a few chunks, then is gone (unplugged): every call fails from then on.
class vanishing_buffer final : public platform::PcmBuffer {
  public:
    vanishing_buffer(PcmDirection direction, const platform::PcmFormat& format, int32_t ring)
        : PcmBuffer(direction, format, ring) {}

  protected:
    int device_start() override { return 0; }
    int device_stop() override { return 0; }
    long device_write(const uint8_t*, long frames) noexcept override {
        // Counts calls, not frames: the first six take all they are given, and the seventh and
        // later ones fail.
        if (++writes_ > 6) return -19; // ENODEV
        fed_ += frames;
        return frames;
    }
    long device_delay() noexcept override { return 0; }
    long device_read(uint8_t*, long) noexcept override { return 0; }
    void device_wait(int32_t timeout_ms) noexcept override { platform::sleep_ms(timeout_ms); }
    std::string describe_error(int) const override { return "No such device"; }

  private:
    int writes_ = 0;
    int64_t fed_ = 0;
};

class vanishing_system final : public platform::PcmSystem {
  public:
    std::vector<platform::PcmDeviceInfo> output_devices() override {
        return {{"USB card", "hw:CARD=Usb,DEV=0"}};
    }
    std::vector<platform::PcmDeviceInfo> capture_devices() override { return {}; }
    std::unique_ptr<platform::PcmBuffer> open(PcmDirection direction, std::string_view,
                                              const platform::PcmFormat& format, int32_t ring,
                                              PcmResult& result, std::string&) override {
        result = PcmResult::ok;
        return std::make_unique<vanishing_buffer>(direction, format, ring);
    }
};

// A device lost while playing ends the run at once as a failed run, with one message naming
// the sound system, the device and the reason; it does not play on into nothing.
TEST_F(PcmDriver, ADeviceLostWhilePlayingFailsTheRunWithItsName) {
    vanishing_system system;
    IO_Directsound driver(system);
    // Asks for 1000 chunks, far more than the device lasts, so ending before 40 shows that the
    // failure stopped the run and not stop_after. The helper also asserts that start() succeeds,
    // so the loss has to come later, during run().
    run(driver, "hw:CARD=Usb,DEV=0", 0, 1000 * 1100);
    EXPECT_LT(io->written, 40 * 1100) << "the run played on after the device was gone";
    EXPECT_TRUE(harness.master.run_failed.load());
    std::vector<std::string> boxes;
    // A local class can't use the function's local variables, so the list is reached through out,
    // which must be set before the queue is drained.
    struct boxes_seen : ui_msg_target {
        std::vector<std::string>* out;
        void on_message(int32_t id, my_input_stream& s) override {
            if (id != msg_mbox) return;
            std::string text;
            s.read_string(text);
            out->push_back(text);
        }
    } seen;
    seen.out = &boxes;
    // Each target id is answered with the same receiver, so it sees the whole queue and picks out
    // the message boxes itself.
    drain_dsp_to_ui(harness.host.queue, [&](int32_t) -> ui_msg_target* { return &seen; });
    EXPECT_EQ(boxes, std::vector<std::string>{"ALSA output \"hw:CARD=Usb,DEV=0\": No such device"});
}

TEST(PcmDriverAlsa, PlaysTwoSecondsToTheNullDeviceAndStopsCleanly) {
    auto system = platform::make_alsa_pcm_system();
    {
        platform::PcmResult result{};
        std::string why;
        // The buffer opened as a trial is a temporary, released as soon as the condition has been
        // evaluated and so before the driver opens the same device. The skip leaves the whole
        // test.
        if (!system->open(PcmDirection::output, "null", {44100, 2}, 4400, result, why))
            GTEST_SKIP() << "ALSA is not available here: " << why;
    }
    // Built with 1100 directly, the chunk for 100 ms at 44100 Hz, as this test does not go through
    // the fixture's run() and its choose_block_size.
    test::engine_harness harness(1100, 44100.0f);
    IO_Directsound driver(*system);
    auto* io = harness.add<ug_sound_io>();
    io->driver = &driver;
    io->stop_after = 2 * 44100;
    driver.attach_master(&harness.master);
    ASSERT_TRUE(driver.open("null", false, true)) << driver.get_error_text();
    harness.start();
    ASSERT_TRUE(driver.start()) << driver.get_error_text();
    driver.run();
    driver.stop();
    EXPECT_GE(io->written, 2 * 44100);
    EXPECT_TRUE(driver.get_error_text().empty()) << driver.get_error_text();
}

} // namespace
} // namespace kv

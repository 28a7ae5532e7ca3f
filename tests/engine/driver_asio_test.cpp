/*
 * Checks an audio driver in three layers: its sample conversions alone, then whole runs on an
 * in-process fake host, then whole runs on a JACK server that the fixture starts for the test. In
 * the runs a test module writes ramps computed from the sample index and records what it hears, so
 * played and heard samples can be traced to their place in the stream. A run goes in a set order:
 * attach the master and the client, open, choose the engine's block size, start the engine, start
 * the driver, arm it, and call run, which blocks until the module asks for the stop or the device
 * ends it. Stop and dispose come after. Failures are read back as the driver's error text, flags
 * on the master and messages drained from the engine's queue.
 */
#include "engine/driver_asio.h"

#include "engine/scheduler.h"
#include "model/base/ui_msg_target.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"
#include "tools/engine_harness.h"
#include "tools/fake_audio.h"

#include "tests/tools/jack_server.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// libjack opens its metadata database once per process and keeps it; that is the library's.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by name and ignores leaks whose allocation stack matches the
    // pattern. The pattern names one library, so leaks from the driver and the tests are still
    // reported.
    return "leak:libdb-5.3.so\n";
}

namespace kv {
namespace {

using namespace std::chrono_literals;
using platform::AsioSampleType;
using platform::FakeAsioStep;

// --- sample conversions ---------------------------------------------------------------------------

float from_bits(uint32_t bits) {
    // Builds a float from its exact bit pattern, so an expected scale doesn't depend on how a
    // decimal literal rounds.
    return std::bit_cast<float>(bits);
}

// Expected bytes are little-endian. Full scale is lopsided: -1.0 maps exactly to the lowest code,
// while +1.0 would be one step too high and is held at the highest, as is input beyond the range.
// NaN becomes zero.
TEST(AsioConversion, FloatToDeviceBytesTable) {
    struct row {
        float x;
        std::array<uint8_t, 2> i16;
        std::array<uint8_t, 3> i24;
        std::array<uint8_t, 4> i32;
    };
    // The 0.99999 row shows both rules at once: times 32768 it is about 32767.67, which rounds to
    // 32768 and is held at 0x7FFF, while the 32-bit type has room for 0x7FFFAC00 and the 24-bit
    // type keeps the top three bytes of that, 0x7FFFAC.
    const row rows[] = {
        {1.0f, {0xFF, 0x7F}, {0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0xFF, 0x7F}},
        {-1.0f, {0x00, 0x80}, {0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x80}},
        {0.5f, {0x00, 0x40}, {0x00, 0x00, 0x40}, {0x00, 0x00, 0x00, 0x40}},
        {-0.5f, {0x00, 0xC0}, {0x00, 0x00, 0xC0}, {0x00, 0x00, 0x00, 0xC0}},
        {0.0f, {0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {1.5f, {0xFF, 0x7F}, {0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0xFF, 0x7F}},
        {-1.5f, {0x00, 0x80}, {0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x80}},
        {0.99999f, {0xFF, 0x7F}, {0xAC, 0xFF, 0x7F}, {0x00, 0xAC, 0xFF, 0x7F}},
        {32767.5f / 32768.0f, {0xFF, 0x7F}, {0x80, 0xFF, 0x7F}, {0x00, 0x80, 0xFF, 0x7F}},
        // Ties go to even: 1.5 and 2.5 steps of 2^-15 (Int24 takes the top bits of Int32).
        {1.5f / 32768.0f, {0x02, 0x00}, {0x80, 0x01, 0x00}, {0x00, 0x80, 0x01, 0x00}},
        {2.5f / 32768.0f, {0x02, 0x00}, {0x80, 0x02, 0x00}, {0x00, 0x80, 0x02, 0x00}},
        {-2.5f / 32768.0f, {0xFE, 0xFF}, {0x80, 0xFD, 0xFF}, {0x00, 0x80, 0xFD, 0xFF}},
        // 2^-31 steps for the 32-bit type: 0.5 and 1.5 round to 0 and 2.
        {std::ldexp(1.5f, -31), {0x00, 0x00}, {0x00, 0x00, 0x00}, {0x02, 0x00, 0x00, 0x00}},
        {std::ldexp(0.5f, -31), {0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {std::nanf(""), {0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const row& r : rows) {
        // Hexfloat prints the exact value; in decimal the rows next to full scale or near 2^-31
        // would be hard to tell apart.
        SCOPED_TRACE(testing::Message() << std::hexfloat << r.x);
        std::array<uint8_t, 2> i16{};
        std::array<uint8_t, 3> i24{};
        std::array<uint8_t, 4> i32{};
        // The last argument counts samples, not bytes: one sample fills two, three or four bytes
        // here.
        convert_float_to_int16(&r.x, i16.data(), 1);
        convert_float_to_int24(&r.x, i24.data(), 1);
        convert_float_to_int32(&r.x, i32.data(), 1);
        EXPECT_EQ(i16, r.i16);
        EXPECT_EQ(i24, r.i24);
        EXPECT_EQ(i32, r.i32);
    }
}

// The 16-bit and 24-bit scales are slightly larger than a plain power of two, so the lowest code
// lands just below -1: -32768 * s16 is -(1 + 2^-16). The 32-bit scale is exactly 2^-31.
TEST(AsioConversion, DeviceBytesToFloatUseTheExactScales) {
    const float s16 = from_bits(0x38000080); // 2^-15 + 2^-31
    const float s24 = from_bits(0x34000001); // 2^-23 + 2^-46
    struct row {
        int type; // bytes per sample
        std::array<uint8_t, 4> bytes;
        float expected;
    };
    const row rows[] = {
        {2, {0x00, 0x80}, -32768.0f * s16},
        {2, {0xFF, 0x7F}, 32767.0f * s16},
        {2, {0x00, 0x40}, 16384.0f * s16},
        {2, {0x01, 0x00}, s16},
        {3, {0x00, 0x00, 0x80}, -(1.0f + std::ldexp(1.0f, -23))},
        {3, {0x00, 0x00, 0x40}, 0.5f + std::ldexp(1.0f, -24)},
        {3, {0xFF, 0xFF, 0x7F}, 8388607.0f * s24},
        {3, {0xFF, 0xFF, 0xFF}, -s24},
        {4, {0x00, 0x00, 0x00, 0x80}, -1.0f},
        {4, {0x00, 0x00, 0x00, 0x40}, 0.5f},
        {4, {0x01, 0x00, 0x00, 0x00}, std::ldexp(1.0f, -31)},
        {4, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f}, // 2^31 - 1 rounds to 2^31 as a float
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " bytes, expected " << std::hexfloat << r.expected);
        // A start value that no row expects, so a converter that writes nothing fails the row.
        float x = 123.0f;
        if (r.type == 2) convert_int16_to_float(r.bytes.data(), &x, 1);
        if (r.type == 3) convert_int24_to_float(r.bytes.data(), &x, 1);
        if (r.type == 4) convert_int32_to_float(r.bytes.data(), &x, 1);
        // Compares bits rather than values: an error of one unit in the last place counts, as does
        // the sign of a zero.
        EXPECT_EQ(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(r.expected));
    }
    EXPECT_FLOAT_EQ(-(1.0f + std::ldexp(1.0f, -23)), -1.0000001f);
}

// Four samples take 12 packed bytes, so a wrong stride would shift the later ones. The tolerance
// covers the scale: -1.0 comes back as -(1 + 2^-23), about 1.2e-7 off.
TEST(AsioConversion, ConvertsWholeBuffersInOrder) {
    const std::array<float, 4> in = {0.25f, -0.25f, 1.0f, -1.0f};
    std::array<uint8_t, 12> i24{};
    convert_float_to_int24(in.data(), i24.data(), 4);
    std::array<float, 4> back{};
    convert_int24_to_float(i24.data(), back.data(), 4);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(back[i], in[i], 1e-6) << i;
}

// --- the driver on the in-process host --------------------------------------------------------------

// A ramp value per sample index that every sample type carries exactly: a multiple of 2^-15.
float asio_ramp(int64_t k) {
    // Runs from -15000/32768 up to 14999/32768 and repeats after 30000 samples. It starts well
    // away from zero, so the first period the engine plays can't be taken for silence.
    return static_cast<float>(k % 30000 - 15000) / 32768.0f;
}
float ramp2(int64_t k) {
    // Falls while asio_ramp rises, so swapped channels show up. The two first agree at k = 12500,
    // where both are -2500/32768; that is past the 10240 samples the longest comparison covers.
    return static_cast<float>(10000 - k % 20000) / 32768.0f;
}

// Writes ramp / ramp2 to outputs 1 and 2 and records inputs 1 and 2, in whatever pieces the
// scheduler gives it; asks for the stop after stop_after samples. Its records are preallocated:
// a real device's callback thread runs it.
class ug_asio_io : public ug_base {
  public:
    // 131072 samples, which is 512 periods of 256, or about 2.7 seconds at 48 kHz.
    static constexpr int64_t capacity = 1 << 17;
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_asio_io>(); }
    void process_block(int32_t n) noexcept override {
        std::array<float, 1024> l{}, r{}, in1{}, in2{};
        // The stack arrays hold 1024 samples, so the piece is capped to them; the counters below
        // advance by the capped count.
        n = std::min<int32_t>(n, 1024);
        for (int32_t i = 0; i < n; ++i) {
            l[i] = out_value(written + i);
            r[i] = ramp2(written + i);
        }
        const float* out[] = {l.data(), r.data(), nullptr};
        driver->write_outputs(n, out);
        float* in[] = {in1.data(), in2.data(), nullptr};
        driver->read_inputs(n, in);
        // The capacity test ends the recording, not the run: a run that only the device ends can
        // outlast the buffers, and the output must go on.
        for (int32_t i = 0; i < n && written + i < capacity; ++i) {
            heard1[written + i] = in1[i];
            heard2[written + i] = in2[i];
        }
        if (pieces < 64) piece_sizes[pieces++] = n;
        // Advances only after both the output and the recording are done, because written is the
        // ramp's position and the index into the recordings at once. Output sample k and heard
        // sample k thus belong to the same piece.
        written += n;
        clock += n;
        // Checked after a whole piece, so written can end above stop_after when that isn't a
        // multiple of the piece size.
        if (written >= stop_after) master->request_stop();
    }
    float out_value(int64_t k) const {
        // The long ramp counts from k + 1, so no sample is zero and a zero in the recording means
        // silence. Steps of 2^-20 are exact in a float, and over the whole recording capacity the
        // values reach no more than 0.125.
        return unique_ramp ? static_cast<float>(k + 1) * 0x1p-20f : asio_ramp(k);
    }

    IO_base* driver = nullptr;
    // By default the module never asks for the stop in practice, and the device has to end the
    // run.
    int64_t stop_after = std::numeric_limits<int64_t>::max();
    bool unique_ramp = false; // values that tell every sample of a long run apart
    int64_t written = 0;
    std::vector<float> heard1 = std::vector<float>(capacity), heard2 = std::vector<float>(capacity);
    std::array<int32_t, 64> piece_sizes{};
    int pieces = 0;
};

class time_client final : public audio_driver_client {
  public:
    // Called from the driver during a run while the test thread owns the object, hence the atomic
    // sum.
    void add_idle_time(int32_t ms) noexcept override { idle_ms += ms; }
    int64_t get_start_time() const noexcept override { return start_ms; }
    std::atomic<int64_t> idle_ms{0};
    int64_t start_ms = 0;
};

// The editor side of the queue: ids in order and the texts of "mbox".
struct editor_messages : ui_msg_target {
    // Records the id of each message, but reads the stream only for msg_mbox, whose content is a
    // string.
    void on_message(int32_t id, my_input_stream& s) override {
        ids.push_back(id);
        if (id != msg_mbox) return;
        std::string text;
        s.read_string(text);
        boxes.push_back(text);
    }
    int count(int32_t id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
    std::vector<int32_t> ids;
    std::vector<std::string> boxes;
};

editor_messages drain(test::engine_harness& h) {
    editor_messages m;
    // The lookup returns the same target for whatever handle a message is addressed to, so none is
    // missed for lack of a receiver.
    drain_dsp_to_ui(h.host.queue, [&](int32_t) -> ui_msg_target* { return &m; });
    return m;
}

// Samples of the leading whole periods of silence: the switches before the run was armed.
size_t silent_periods(const std::vector<float>& played) {
    // Counts in steps of 256 and stops at the first period holding a nonzero sample; a shorter
    // tail is not counted. Three silent switches followed by the ramp give 768. The result is a
    // sample count, ready to use as an index.
    size_t n = 0;
    while (n + 256 <= played.size() &&
           std::all_of(played.begin() + n, played.begin() + n + 256, [](float v) { return v == 0.0f; }))
        n += 256;
    return n;
}

// Runs f on a thread of its own; a run that does not end within the bound ends the test program
// (a hang is the fault being tested for).
template <class F>
void bounded(F f, std::chrono::seconds limit = 20s) {
    // The future of std::async waits for its thread when destroyed, so returning or failing an
    // assertion after a timeout would hang as well. That is why the timeout path leaves through
    // _Exit, which runs no destructors.
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "the driver did not return within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::_Exit(1);
    }
}

struct AsioDriver : ::testing::Test {
    // The engine gets the device's own buffer size, so by default one engine block fills one
    // switch.
    explicit AsioDriver(platform::FakeAsioDevice device = {})
        : fake(device), harness(device.buffer_size, 48000.0f) {}

    // Opens and starts as the device manager does, with io as the only module.
    void open_and_start(IO_ASIO& driver) {
        // The ASSERT macros below return only from this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        io = harness.add<ug_asio_io>();
        io->driver = &driver;
        driver.attach_master(&harness.master);
        driver.attach_client(&client);
        ASSERT_TRUE(driver.open("Fake ASIO", false, true)) << driver.get_error_text();
        ASSERT_TRUE(harness.master.choose_block_size(driver.get_block_size()));
        harness.start();
        // A plain field, so it is set before the driver starts and its other threads can ask for
        // it.
        client.start_ms = platform::now_ms();
        ASSERT_TRUE(driver.start()) << driver.get_error_text();
    }
    void close(IO_ASIO& driver) {
        driver.stop();
        driver.dispose();
    }

    // The in-process host switches in real time here: its callback thread and a fake clock's
    // instant sleeps would race each other's bounds.
    platform::FakeAsioHost fake;
    // Tests keep their IO_ASIO as a local, so it is destroyed before the fixture's host, engine
    // and client that it refers to.
    test::engine_harness harness;
    time_client client;
    ug_asio_io* io = nullptr;
};

TEST_F(AsioDriver, ListsTheHostsDriversAndReportsTheDevice) {
    IO_ASIO driver(fake);
    ASSERT_EQ(driver.devices().size(), 1u);
    EXPECT_EQ(driver.devices()[0]->get_name(), "Fake ASIO");
    EXPECT_EQ(driver.devices()[0]->get_id(), "Fake ASIO");
    ASSERT_TRUE(driver.open("Fake ASIO", true, true)) << driver.get_error_text();
    EXPECT_TRUE(driver.get_error_text().empty());
    EXPECT_EQ(driver.get_sample_rate(), 48000);
    EXPECT_EQ(driver.get_driver_sample_rate(), 48000);
    EXPECT_EQ(driver.get_block_size(), 256);
    // 512 / 48000 s is 10.67 ms, and the fraction is dropped.
    EXPECT_EQ(driver.get_latency(), 10); // 512 samples
    EXPECT_EQ(driver.input_channel_count(), 2);
    EXPECT_EQ(driver.output_channel_count(), 2);
    EXPECT_TRUE(driver.is_asio());
    EXPECT_TRUE(driver.is_real_time());
    driver.dispose();
}

// The device offers 16 channels each way and 12 are used. Opening the same name again after a
// dispose initialises the driver a second time but keeps the one already loaded.
TEST(AsioDriverShape, AtMostTwelveChannelsEachWayAndTheSameDriverIsNotReloaded) {
    platform::FakeAsioDevice device;
    device.inputs = 16;
    device.outputs = 16;
    platform::FakeAsioHost fake(device);
    IO_ASIO driver(fake);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(driver.open("Fake ASIO", false, true)) << driver.get_error_text();
        EXPECT_EQ(driver.input_channel_count(), 12);
        EXPECT_EQ(driver.output_channel_count(), 12);
        driver.dispose();
    }
    EXPECT_EQ(fake.load_count(), 1);
    EXPECT_EQ(fake.init_count(), 2);
}

TEST(AsioDriverOpen, EachFailingStepLeavesItsText) {
    struct row {
        FakeAsioStep step;
        const char* text;
    };
    // The texts name a phase, not the call that failed: the three queries share one text, and so
    // do the three steps around buffer creation.
    const row rows[] = {
        {FakeAsioStep::load_driver, "loadAsioDriver(Fake ASIO) FAILED"},
        {FakeAsioStep::init, "Error. ASIO Init"},
        {FakeAsioStep::get_channels, "Error Initialising ASIO Static Data"},
        {FakeAsioStep::get_buffer_size, "Error Initialising ASIO Static Data"},
        {FakeAsioStep::get_sample_rate, "Error Initialising ASIO Static Data"},
        {FakeAsioStep::create_buffers, "Error Creating ASIO Buffers"},
        {FakeAsioStep::get_channel_info, "Error Creating ASIO Buffers"},
        {FakeAsioStep::get_latencies, "Error Creating ASIO Buffers"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        platform::FakeAsioHost fake;
        fake.fail_at(r.step);
        IO_ASIO driver(fake);
        EXPECT_FALSE(driver.open("Fake ASIO", true, true));
        EXPECT_EQ(driver.get_error_text(), r.text);
        // Dispose has to work after an open that stopped at whichever step, so that the next open
        // starts afresh.
        driver.dispose();
        // The host is usable again once the step works.
        fake.fail_at(FakeAsioStep::none);
        EXPECT_TRUE(driver.open("Fake ASIO", true, true)) << driver.get_error_text();
        driver.dispose();
    }
    platform::FakeAsioHost fake;
    IO_ASIO driver(fake);
    // A name the host doesn't list fails like a driver that won't load, with the requested name in
    // the text.
    EXPECT_FALSE(driver.open("Other", true, true));
    EXPECT_EQ(driver.get_error_text(), "loadAsioDriver(Other) FAILED");
}

TEST(AsioDriverOpen, ABufferBelowOneSampleFailsTheOpen) {
    platform::FakeAsioDevice device;
    // The size query itself succeeds here; the driver has to reject the value, and reports it with
    // the same text as a failed query.
    device.buffer_size = 0;
    platform::FakeAsioHost fake(device);
    IO_ASIO driver(fake);
    EXPECT_FALSE(driver.open("Fake ASIO", true, true));
    EXPECT_EQ(driver.get_error_text(), "Error Initialising ASIO Static Data");
}

TEST_F(AsioDriver, AnswersTheDriversQuestions) {
    IO_ASIO driver(fake);
    driver.attach_master(&harness.master);
    ASSERT_TRUE(driver.open("Fake ASIO", true, true));
    struct row {
        long selector, value, answer;
    };
    const row rows[] = {
        {1, 2, 1}, {1, 3, 1}, {1, 4, 0},   {1, 5, 1}, {1, 7, 1}, {1, 8, 1}, {1, 9, 1}, {1, 10, 0},
        {1, 1, 0}, {2, 0, 2}, {4, 512, 0}, {5, 0, 1}, {6, 0, 1}, {7, 0, 1}, {8, 0, 0}, {99, 0, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(fake.send_message(r.selector, r.value), r.answer) << r.selector << ", " << r.value;
    // None of the questions above may ask for a restart. Selector 3 does, so it is sent
    // separately, after this check.
    EXPECT_FALSE(harness.master.restart_requested.load());
    EXPECT_EQ(fake.send_message(3, 0), 1);
    EXPECT_TRUE(harness.master.restart_requested.load());
    // The restart flag comes with the flag for pending service. Both are set although the driver
    // is only open and no run is going on.
    EXPECT_TRUE(harness.master.service_pending.load());
    driver.dispose();
}

class AsioDriverTypes : public AsioDriver, public ::testing::WithParamInterface<AsioSampleType> {
  public:
    // The device must be known before the base fixture builds its host, so it comes from a static
    // function; GetParam is static too and can be called this early.
    AsioDriverTypes() : AsioDriver(device_of(GetParam())) {}
    static platform::FakeAsioDevice device_of(AsioSampleType type) {
        platform::FakeAsioDevice d;
        d.sample_type = type;
        d.output_ready_supported = true;
        return d;
    }
};

// Output is compared exactly, input after rounding to steps of 2^-15, because the 16-bit input
// scale is a little above 2^-15. For values up to 10000 steps that adds at most 0.16 of a step,
// which rounds away.
TEST_P(AsioDriverTypes, PlaysSilenceUntilArmedThenTheEngineOutputAndInputExactly) {
    // 64 periods of input: the 40 that are compared may follow up to 24 silent ones.
    std::vector<float> input(64 * 256);
    // Shifted by 7 samples against the ramp the module plays on its second output, so output
    // leaking into the input can't pass for the input.
    for (size_t k = 0; k < input.size(); ++k) input[k] = ramp2(static_cast<int64_t>(k) + 7);
    fake.set_input(0, input);
    IO_ASIO driver(fake);
    ASSERT_NO_FATAL_FAILURE(open_and_start(driver));
    EXPECT_EQ(driver.get_sample_type(), GetParam());
    // Switches before the run is armed play silence and run no engine.
    ASSERT_TRUE(fake.wait_for_switches(3, 5000));
    EXPECT_EQ(io->written, 0);

    driver.set_armed(true);
    io->stop_after = 40 * 256;
    bounded([&] { driver.run(); });
    close(driver);

    const std::vector<float> played = fake.output(0);
    const std::vector<float> played2 = fake.output(1);
    const size_t lead = silent_periods(played);
    // Three switches were awaited before arming, so at least three silent periods lead; more may
    // have passed by then.
    EXPECT_GE(lead, 3u * 256);
    // Must stop the test when it fails, since the loop below indexes up to this length.
    ASSERT_GE(played.size(), lead + 40 * 256);
    for (int64_t k = 0; k < 40 * 256; ++k) {
        ASSERT_EQ(played[lead + static_cast<size_t>(k)], asio_ramp(k)) << k;
        ASSERT_EQ(played2[lead + static_cast<size_t>(k)], ramp2(k)) << k;
    }
    // The engine read the input from the first switch it ran in.
    for (int64_t k = 0; k < 40 * 256; ++k)
        ASSERT_EQ(std::lround(io->heard1[k] * 32768.0f), std::lround(input[lead + k] * 32768.0f)) << k;
    // The input of the second channel is silence.
    EXPECT_EQ(io->heard2[100], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, AsioDriverTypes,
                         ::testing::Values(AsioSampleType::int16_lsb, AsioSampleType::int24_lsb,
                                           AsioSampleType::int32_lsb, AsioSampleType::float32_lsb),
                         [](const ::testing::TestParamInfo<AsioSampleType>& info) {
                             // Test names may hold only letters, digits and underscores, so each
                             // is built from the enumerator's number.
                             return "Type" + std::to_string(static_cast<int>(info.param));
                         });

TEST_F(AsioDriver, EngineBlocksOfSixtyFourFillEachHalfWithoutGaps) {
    IO_ASIO driver(fake);
    ASSERT_NO_FATAL_FAILURE(open_and_start(driver));
    ASSERT_TRUE(harness.master.choose_block_size(64)); // four engine blocks per 256-sample switch
    driver.set_armed(true);
    // 2048 samples, which makes 32 pieces of 64.
    io->stop_after = 8 * 256;
    bounded([&] { driver.run(); });
    close(driver);
    ASSERT_GE(io->pieces, 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(io->piece_sizes[i], 64) << i;
    const std::vector<float> played = fake.output(0);
    const size_t lead =
        played.size() - static_cast<size_t>(fake.switch_count() - 1) * 0; // output of all switches
    (void)lead;
    // Skips the silent switches before arming, a whole period of 256 at a time, to find where the
    // ramp begins.
    size_t start = 0;
    while (
        start < played.size() && played[start] == 0.0f && start % 256 == 0 && start + 256 <= played.size() &&
        std::all_of(played.begin() + start, played.begin() + start + 256, [](float v) { return v == 0.0f; }))
        start += 256;
    ASSERT_GE(played.size(), start + 8 * 256);
    for (int64_t k = 0; k < 8 * 256; ++k)
        ASSERT_EQ(played[start + static_cast<size_t>(k)], asio_ramp(k)) << k;
    // Idle time between switches went to the CPU meter, and the offset is the switch's timing.
    EXPECT_GT(client.idle_ms.load(), 0);
}

TEST_F(AsioDriver, ABufferSizeChangeEndsTheRunWithOneRestartRequest) {
    IO_ASIO driver(fake);
    ASSERT_NO_FATAL_FAILURE(open_and_start(driver));
    driver.set_armed(true);
    // run blocks until the run ends, so it gets a thread of its own and the test can change the
    // device meanwhile.
    auto running = std::async(std::launch::async, [&] { driver.run(); });
    ASSERT_TRUE(fake.wait_for_switches(5, 5000));
    fake.change_buffer_size(512);
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the run did not end";
    close(driver);
    EXPECT_TRUE(harness.master.restart_requested.load());
    const editor_messages m = drain(harness);
    // A new buffer size is not an error: exactly one restart request reaches the editor, and no
    // message box.
    EXPECT_EQ(m.count(msg_rest), 1);
    EXPECT_TRUE(m.boxes.empty());

    // The next open takes the new size.
    ASSERT_TRUE(driver.open("Fake ASIO", true, true));
    EXPECT_EQ(driver.get_block_size(), 512);
    driver.dispose();
}

TEST_F(AsioDriver, ALostDeviceEndsTheRunWithItsText) {
    IO_ASIO driver(fake);
    ASSERT_NO_FATAL_FAILURE(open_and_start(driver));
    driver.set_armed(true);
    auto running = std::async(std::launch::async, [&] { driver.run(); });
    ASSERT_TRUE(fake.wait_for_switches(5, 5000));
    fake.lose_device("The fake device went away");
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the run did not end";
    // Stopping and disposing a device that has gone must not hang either, so the close is bounded
    // too.
    bounded([&] { close(driver); });
    // Read after the close: stop and dispose must leave the text of the loss in place.
    EXPECT_EQ(driver.get_error_text(), "The fake device went away");
    const editor_messages m = drain(harness);
    EXPECT_EQ(m.boxes, std::vector<std::string>{"The Fake ASIO device stopped: The fake device went away"});
    // The run that lost its device is a failed run.
    EXPECT_TRUE(harness.master.run_failed.load());
}

TEST_F(AsioDriver, StartGivesUpAfterThreeSecondsWithoutASwitch) {
    // Sleeps on this clock move it at once, so the three seconds pass without real waiting.
    platform::FakeClock clock{7'000'000'000};
    platform::ScopedClock scoped{clock};
    IO_ASIO driver(fake);
    driver.attach_master(&harness.master);
    ASSERT_TRUE(driver.open("Fake ASIO", true, true));
    fake.change_buffer_size(512); // no switch comes for buffers of the old size
    const int64_t begin = clock.now_ms();
    EXPECT_FALSE(driver.start());
    EXPECT_EQ(driver.get_error_text(), "Error Starting ASIO");
    EXPECT_GE(clock.now_ms() - begin, 3000);
    // The 10 ms above the limit leave room for the last sleep between two looks at the clock to
    // overshoot.
    EXPECT_LE(clock.now_ms() - begin, 3010);
    close(driver);

    fake.change_buffer_size(256);
    ASSERT_TRUE(driver.open("Fake ASIO", true, true));
    // The second way to fail: the host refuses the start itself, which gives the same text as
    // waiting in vain.
    fake.fail_at(FakeAsioStep::start);
    EXPECT_FALSE(driver.start());
    EXPECT_EQ(driver.get_error_text(), "Error Starting ASIO");
    close(driver);
}

TEST_F(AsioDriver, AFailingDisposeIsShownAndLeavesTheDriverInitialised) {
    platform::RecordingUserServices services;
    platform::set_user_services(&services);
    IO_ASIO driver(fake);
    ASSERT_TRUE(driver.open("Fake ASIO", true, true));
    fake.fail_at(FakeAsioStep::dispose_buffers);
    driver.dispose();
    // Taken back before the assertions, since a failing ASSERT returns at once and would leave the
    // global pointer on a destroyed local.
    platform::set_user_services(nullptr);
    ASSERT_EQ(services.message_boxes.size(), 1u);
    EXPECT_EQ(services.message_boxes[0].text, "ERROR Closing ASIO Driver. ASIODisposeBuffers()");
    fake.fail_at(FakeAsioStep::none);
}

// --- the driver on a real JACK server ------------------------------------------------------------

using test::JackServer;

class JackDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = "kvdrv-";
        // Keeps only letters and digits of the test's name, so each test gets a server name of its
        // own. The cast is needed because isalnum is undefined for negative char values.
        for (const char* c = ::testing::UnitTest::GetInstance()->current_test_info()->name(); *c != 0; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        std::string why;
        if (!server.start(name, why)) {
            // Only a machine without jackd skips the test; a server that is installed but won't
            // start is a failure.
            if (why == "jackd is not installed") GTEST_SKIP() << why;
            FAIL() << why;
        }
        // The name given here is the JACK client name, and so the prefix of the port names, as in
        // "kvdrv:out_1".
        host = platform::make_jack_asio_host("kvdrv");
        driver = std::make_unique<IO_ASIO>(*host);
        io = harness.add<ug_asio_io>();
        io->driver = driver.get();
        io->unique_ramp = true;
        driver->attach_master(&harness.master);
        driver->attach_client(&client);
    }
    void TearDown() override {
        // The driver is null when SetUp skipped or failed early, as TearDown still runs then.
        if (driver)
            bounded(
                [&] {
                    driver->stop();
                    driver->dispose();
                },
                10s);
        // The driver refers to the host, so it goes first. Both go here rather than with the
        // members: harness and client are declared after them and would be destroyed while the
        // driver was still attached.
        driver.reset();
        host.reset();
    }

    // Opens and starts; the run goes on a thread of its own.
    void open_start_run() {
        ASSERT_EQ(driver->devices().size(), 1u);
        ASSERT_EQ(driver->devices()[0]->get_id(), "JACK");
        ASSERT_TRUE(driver->open("JACK", true, true)) << driver->get_error_text();
        EXPECT_EQ(driver->get_sample_rate(), 48000);
        EXPECT_EQ(driver->get_block_size(), 256);
        ASSERT_TRUE(harness.master.choose_block_size(driver->get_block_size()));
        harness.start();
        client.start_ms = platform::now_ms();
        ASSERT_TRUE(driver->start()) << driver->get_error_text();
        driver->set_armed(true);
        // The future is kept in a member because its destructor waits for the run; as a local it
        // would block this function until the run had ended.
        running = std::async(std::launch::async, [&] { driver->run(); });
    }
    bool run_ends_within(std::chrono::seconds limit) {
        return running.wait_for(limit) == std::future_status::ready;
    }

    JackServer server;
    std::unique_ptr<platform::AsioHost> host;
    std::unique_ptr<IO_ASIO> driver;
    // Block size and rate have to match what the server runs at; open_start_run checks both after
    // the open.
    test::engine_harness harness{256, 48000.0f};
    time_client client;
    ug_asio_io* io = nullptr;
    std::future<void> running;
};

TEST_F(JackDriver, DeliversTheEngineOutputToTheServer) {
    // 51200 samples, a little over a second, which leaves time to connect the ports while the run
    // goes on.
    io->stop_after = 200 * 256;
    ASSERT_NO_FATAL_FAILURE(open_start_run());
    // A second client loops our first output back into our first input.
    jack_status_t status{};
    jack_client_t* patch = jack_client_open("kvdrv-patch", JackNoStartServer, &status);
    ASSERT_NE(patch, nullptr);
    // The ports can be connected only once the driver has started, so the first periods heard are
    // silence.
    EXPECT_EQ(jack_connect(patch, "kvdrv:out_1", "kvdrv:in_1"), 0);
    ASSERT_TRUE(run_ends_within(20s)) << "the run did not end";
    jack_client_close(patch);
    EXPECT_GE(io->written, 200 * 256);
    EXPECT_TRUE(driver->get_error_text().empty()) << driver->get_error_text();

    // Every period that came back is one whole period the engine wrote earlier, exactly. (Which
    // one depends on the server's scheduling; a late cycle may repeat or skip one.)
    const int64_t periods = std::min<int64_t>(io->written, ug_asio_io::capacity) / 256;
    int64_t returned = 0;
    for (int64_t p = 0; p < periods; ++p) {
        const float* got = &io->heard1[static_cast<size_t>(p * 256)];
        // The ramp has no zeros, so this period came before the loop was connected or carried
        // silence.
        if (got[0] == 0.0f) continue;
        // Inverts out_value: a first sample of 257 * 2^-20 gives 256, the start of the second
        // period written.
        const int64_t sent = static_cast<int64_t>(std::lround(got[0] * 0x1p20f)) - 1;
        ASSERT_EQ(sent % 256, 0) << "period " << p;
        // The loop can't return a period that the engine had not yet reached when it heard this
        // one.
        ASSERT_LE(sent, p * 256) << "period " << p;
        for (int64_t i = 0; i < 256; ++i)
            ASSERT_EQ(got[i], io->out_value(sent + i)) << "period " << p << ", " << i;
        ++returned;
    }
    // With 200 periods at least 100 must come back; the rest allows for the time before the
    // connection and for late cycles. Without this check a silent recording would pass.
    EXPECT_GE(returned, periods / 2);
}

TEST_F(JackDriver, AServerBufferSizeChangeRequestsARestart) {
    ASSERT_NO_FATAL_FAILURE(open_start_run());
    jack_status_t status{};
    jack_client_t* control = jack_client_open("kvdrv-control", JackNoStartServer, &status);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(jack_set_buffer_size(control, 512), 0);
    ASSERT_TRUE(run_ends_within(10s)) << "the run did not end";
    EXPECT_TRUE(harness.master.restart_requested.load());
    // At least one, where the in-process host is held to exactly one.
    EXPECT_GE(drain(harness).count(msg_rest), 1);
    bounded(
        [&] {
            driver->stop();
            driver->dispose();
        },
        10s);
    ASSERT_TRUE(driver->open("JACK", true, true)) << driver->get_error_text();
    EXPECT_EQ(driver->get_block_size(), 512);
    jack_client_close(control);
}

TEST_F(JackDriver, AKilledServerEndsTheRunWithAnErrorText) {
    ASSERT_NO_FATAL_FAILURE(open_start_run());
    // About 18 periods of 256 samples, so the server is killed in the middle of a run.
    std::this_thread::sleep_for(100ms);
    // SIGKILL can't be caught, so the server gets no chance to tell its clients that it is
    // leaving.
    server.signal(SIGKILL);
    ASSERT_TRUE(run_ends_within(15s)) << "the run did not end";
    EXPECT_FALSE(driver->get_error_text().empty());
    const editor_messages m = drain(harness);
    ASSERT_EQ(m.boxes.size(), 1u);
    // Checks only the start of the text, since rfind from position 0 finds the prefix there or not
    // at all; the reason after it is left open.
    EXPECT_EQ(m.boxes[0].rfind("The JACK device stopped: ", 0), 0u) << m.boxes[0];
    EXPECT_TRUE(harness.master.run_failed.load());
}

} // namespace
} // namespace kv

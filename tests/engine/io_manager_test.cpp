/*
 * Drives the audio device manager through its life cycle with fake drivers, MIDI ports and clocks,
 * checking the device, engine and MIDI state each step leaves. A device_fixture joins a driver, an
 * engine master and the manager; a test sets the driver's limits and hooks and registers modules,
 * then calls open and run. The on_buffer hook acts from inside the running loop, so checks after
 * run see the finished state. Failures surface as message boxes, and several also as a stop
 * request on the master. MidiStreamBuffer is tested on its own, without an engine.
 */
#include "engine/io_manager.h"

#include "common/helpers.h"
#include "engine/ug_io_mod.h"
#include "platform/framework/clock.h"
#include "tools/fake_midi.h"
#include "tools/host_harness.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kv {
namespace {

using test::device_fixture;
using test::test_driver;
using test::test_midi_in;

TEST(IoManagerOpen, SetsRateAndBlockOrReportsWhyNot) {
    struct row {
        const char* name;
        bool with_driver;
        std::string device_id;
        test_driver::config config;
        bool opens;
        std::vector<std::string> messages;
    };
    // Each config changes only the field its row is about, so the other values stay at the test
    // driver's defaults.
    test_driver::config busy;
    busy.open_error = "Device busy";
    test_driver::config no_buffer;
    no_buffer.buffer = 0;
    test_driver::config big;
    big.rate = 48000;
    big.buffer = 512;
    const row rows[] = {
        {"no driver, no id", false, "", {}, false, {"Audio Driver not Available : the default ALSA device"}},
        {"no driver for the id", false, "Card 7", {}, false, {"Audio Driver not Available : Card 7"}},
        {"driver fails", true, "test", busy, false, {"Device busy"}},
        {"no buffer",
         true,
         "test",
         no_buffer,
         false,
         {"The audio device reported a buffer of less than one sample."}},
        {"opens", true, "test", big, true, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh fixture per row keeps one row's message boxes and stop request out of the next.
        device_fixture f(r.config);
        EXPECT_EQ(f.io->open(r.with_driver ? &f.driver : nullptr, r.device_id, false, true), r.opens);
        EXPECT_EQ(f.message_boxes(), r.messages);
        // A failed open must also leave a stop request behind, and a successful one must not.
        EXPECT_EQ(f.master.stop_requested.load(), !r.opens);
        EXPECT_EQ(f.io->is_open(), r.opens);
        if (r.opens) {
            // The rate comes from the device, and its buffer is cut into whole blocks: 512 samples
            // run as four of 128.
            EXPECT_EQ(f.master.sample_rate(), 48000.0f);
            EXPECT_EQ(f.master.block_size(), 128);
            EXPECT_EQ(f.driver.get_master(), &f.master);
            EXPECT_EQ(f.driver.get_client(), f.io);
            // The last two arguments of open choose inputs and outputs, here false and true.
            EXPECT_TRUE(f.driver.outputs_wanted);
            EXPECT_FALSE(f.driver.inputs_wanted);
        }
    }
}

TEST(IoManagerRun, StartsRunsStopsAndReleasesTheDriver) {
    test_driver::config c;
    device_fixture f(c);
    f.driver.max_buffers = 4;
    bool armed_while_running = false;
    // The armed state has to be sampled inside a buffer, because it is already cleared again when
    // run returns.
    f.driver.on_buffer = [&](int64_t) { armed_while_running = f.driver.is_armed(); };
    ASSERT_TRUE(f.open());
    f.run();
    EXPECT_TRUE(armed_while_running);
    EXPECT_FALSE(f.driver.is_armed());
    EXPECT_EQ(f.driver.starts, 1);
    EXPECT_EQ(f.driver.stops, 1);
    // Ending a run stops the driver once and closes the manager, but does not dispose the driver.
    EXPECT_EQ(f.driver.disposes, 0);
    EXPECT_EQ(f.master.clock, 4 * 96);
    EXPECT_FALSE(f.io->is_open());
    // The sentinel and the meters' jobs wait in the scheduler's list.
    EXPECT_TRUE(f.master.has_events());
}

TEST(IoManagerRun, FailuresDuringTheRunAreReportedAndEndIt) {
    {
        SCOPED_TRACE("driver does not start");
        test_driver::config c;
        c.start_error = "Error Starting ASIO";
        device_fixture f(c);
        // A start error does not show at open; it is reported by run, before any buffer is
        // processed.
        ASSERT_TRUE(f.open());
        f.run();
        EXPECT_EQ(f.driver.buffers, 0);
        EXPECT_EQ(f.message_boxes(), (std::vector<std::string>{"Error Starting ASIO"}));
    }
    {
        SCOPED_TRACE("driver throws");
        device_fixture f;
        f.driver.on_buffer = [](int64_t n) {
            // An exception thrown in the device loop must not escape run: its text goes into the
            // message box and the driver is still stopped once.
            if (n == 1) throw std::runtime_error("device lost");
        };
        ASSERT_TRUE(f.open());
        f.run();
        EXPECT_EQ(f.driver.buffers, 1);
        EXPECT_EQ(f.driver.stops, 1);
        EXPECT_EQ(f.message_boxes(), (std::vector<std::string>{"Sound engine stopped: device lost"}));
    }
}

TEST(IoManagerRun, TheCpuMeterComparesIdleTimeWithElapsedTime) {
    platform::FakeClock clock;
    // Declared before the fixture, so the fake clock is still in place while the fixture is
    // destroyed.
    platform::ScopedClock scoped(clock);
    test_driver::config c;
    c.pace_ms = 2;
    device_fixture f(c);
    // Half of each 2 ms buffer is spent waiting for the device.
    f.driver.on_buffer = [&](int64_t n) {
        if (n > 0) f.driver.get_client()->add_idle_time(1);
    };
    // The meter runs every (44100 / 96) x 96 = 44064 samples: 459 buffers.
    f.driver.max_buffers = 460;
    ASSERT_TRUE(f.open());
    f.run();
    // 1 ms idle in every 2 ms gives 100 x (1 - 1/2) = 50 percent load.
    EXPECT_FLOAT_EQ(f.io->get_load(), 50.0f);
}

// A sound output whose rendered time, in seconds, is whatever the test sets.
class file_output final : public ug_soundcard_out_base {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<file_output>(); }
    double get_time_rendered() const noexcept override { return rendered; }
    double rendered = 0.0;
};

TEST(IoManagerRun, RenderProgressFollowsTheOutputWithTheLongestTimeLimit) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    struct row {
        float first_limit, second_limit;
        float load; // first has rendered 1 s, second 1.5 s
    };
    // The load is rendered time over limit, in percent. With limits 2 and 3 the second output
    // counts: 1.5 / 3 = 50. On a tie the first one stays: 1 / 2 = 50, where the second would give
    // 75. With 3 and 2 it is 1 / 3. Without a positive limit the load is 0.
    const row rows[] = {
        {2.0f, 3.0f, 50.0f}, {2.0f, 2.0f, 50.0f}, {3.0f, 2.0f, 100.0f / 3.0f}, {0.0f, -1.0f, 0.0f}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.first_limit);
        test_driver::config c;
        c.real_time = false;
        device_fixture f(c);
        ASSERT_TRUE(f.open());
        file_output first, second;
        first.rendered = 1.0;
        second.rendered = 1.5;
        f.io->register_sound_out(&first, r.first_limit);
        f.io->register_sound_out(&second, r.second_limit);
        // Called directly, so the measurement needs no run.
        f.io->measure_render_speed();
        EXPECT_FLOAT_EQ(f.io->get_load(), r.load);
        // A time limit of 0 or less is a live output: the second one is refused.
        if (r.second_limit <= 0.0f) {
            EXPECT_EQ(f.message_boxes(),
                      (std::vector<std::string>{"You have more than 1 Live Audio Out Module, "
                                                "delete all but one."}));
        }
    }
}

TEST(IoManagerRegistration, ASecondLiveModuleIsReported) {
    device_fixture f;
    ASSERT_TRUE(f.open());
    ug_soundcard_out a, b;
    // One live output is allowed and becomes the realtime reference; it is the second that
    // requests the stop.
    f.io->register_sound_out(&a, -1.0f);
    EXPECT_TRUE(f.io->has_realtime_reference());
    EXPECT_FALSE(f.master.stop_requested.load());
    f.io->register_sound_out(&b, -1.0f);
    EXPECT_TRUE(f.master.stop_requested.load());
    test_midi_in m1, m2;
    f.io->register_midi_in(&m1);
    f.io->register_midi_in(&m2);
    EXPECT_EQ(f.message_boxes(), (std::vector<std::string>{
                                     "You have more than 1 Live Audio Out Module, delete all but one.",
                                     "You can't use more than 1 Live MIDI In Module, please delete one."}));
}

// Each entry stores its distance from the one before, starting at the reset time: 100 to 110 gives
// 10. A time earlier than the last is clamped to delta 0 rather than going backwards.
TEST(MidiStreamBuffer, KeepsDeltasSendsAbsoluteTimesAndDropsPastItsCapacity) {
    MidiStreamBuffer b;
    b.reset(100);
    EXPECT_TRUE(b.push(110, 0xAA7F3C90));
    EXPECT_TRUE(b.push(105, 0x00403C80)); // late: delta 0, played at 110
    EXPECT_TRUE(b.push_nop(130));
    EXPECT_TRUE(b.push(140, 0x00007FB0));
    EXPECT_EQ(b.event(0).delta_ms, 10);
    EXPECT_EQ(b.event(0).event, 0x7F3C90u); // the top byte is not part of a short message
    EXPECT_EQ(b.event(1).delta_ms, 0);
    EXPECT_EQ(b.event(2).event, MidiStreamBuffer::nop_event);
    EXPECT_EQ(b.last_time(), 140);

    platform::FakeMidiSystem midi;
    midi.add_output("Synth", "s:1");
    std::string error;
    auto out = midi.open_output("s:1", error);
    ASSERT_TRUE(out);
    ASSERT_TRUE(b.send(*out));
    const auto sent = midi.sent("s:1");
    // The nop is not sent, but its delta still counts: 110 + 20 + 10 puts the last message at 140.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].time_ms, 110);
    // Bytes leave lowest first: 0x7F3C90 becomes 90, 3C, 7F.
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x7F}));
    EXPECT_EQ(sent[1].time_ms, 110);
    EXPECT_EQ(sent[2].time_ms, 140);
    EXPECT_EQ(sent[2].bytes, (std::vector<uint8_t>{0xB0, 0x7F, 0x00}));

    // Reset empties the buffer as well as setting the base time, so a full capacity fits again. A
    // refused push or nop leaves the count alone and adds one to the drops.
    b.reset(b.last_time());
    for (int i = 0; i < MidiStreamBuffer::capacity; ++i) ASSERT_TRUE(b.push(200, 0x90));
    EXPECT_FALSE(b.push(200, 0x90));
    EXPECT_FALSE(b.push_nop(200));
    EXPECT_EQ(b.count(), MidiStreamBuffer::capacity);
    EXPECT_EQ(b.dropped(), 2);
}

using midi_fixture = test::midi_system_fixture;

TEST_F(midi_fixture, InputIsStampedInSamplesAndDeliveredInOrder) {
    midi.add_input("Keys", "k:1");
    test_driver::config c;
    c.latency = 9; // MIDI-in offset: 9 + 1 ms
    // The settings take the input index first, then the output index; -2 chooses no port.
    device_fixture f(c, settings(0, -2));
    test_midi_in module;
    f.io->register_midi_in(&module);
    f.driver.max_buffers = 4;
    f.driver.on_buffer = [&](int64_t n) {
        if (n != 2) return;
        // Adding the time to the message changes its low byte (90, 9A, A4), so each event can be
        // told apart and its order checked.
        for (int64_t ms : {0, 10, 20}) midi.send_to_input("k:1", 0x00403C90 + static_cast<uint32_t>(ms), ms);
        // Holds this buffer until the messages have arrived, since the run ends after four
        // buffers.
        EXPECT_TRUE(midi.wait_delivered("k:1", 5000));
    };
    ASSERT_TRUE(f.open());
    f.run();
    EXPECT_FALSE(midi.is_open("k:1"));
    const auto events = module.taken();
    ASSERT_EQ(events.size(), 3u);
    // At 44100 Hz the 10 ms offset is 441 samples, so 0, 10 and 20 ms become 441, 882 and 1323.
    const sample_time expected[] = {441, 882, 1323};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].time, expected[i]);
        EXPECT_EQ(events[i].midi, 0x00403C90 + 10 * static_cast<int32_t>(i));
    }
    EXPECT_TRUE(f.io->has_realtime_reference());
    EXPECT_TRUE(f.message_boxes().empty());
}

TEST_F(midi_fixture, OutputIsPlayedAtItsTimesPlusTheOutputOffset) {
    midi.add_output("Synth", "s:1");
    test_driver::config c;
    c.latency = 9; // MIDI-out offset: 2 x 9 ms
    device_fixture f(c, settings(-2, 0));
    f.io->set_midi_out_active();
    // 60 buffers of 96 samples last about 130 ms, just past the later message's 128 ms. Both are
    // queued around 22 ms, well ahead of their times.
    f.driver.max_buffers = 60;
    f.driver.on_buffer = [&](int64_t n) {
        if (n != 10) return;
        f.io->queue_midi_out(4410, 0x007F3C90); // 100 ms
        f.io->queue_midi_out(4851, 0x00003C80); // 110 ms
    };
    ASSERT_TRUE(f.open());
    f.run();
    const auto sent = midi.sent("s:1");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x7F}));
    EXPECT_EQ(sent[0].time_ms, samples_to_ms(4410, 44100) + 18);
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0x80, 0x3C, 0x00}));
    // 4851 samples are 110 ms, plus the offset of 18.
    EXPECT_EQ(sent[1].time_ms, 128);
    EXPECT_TRUE(f.message_boxes().empty());
    EXPECT_EQ(f.io->dropped_midi_out(), 0);
}

TEST_F(midi_fixture, AnOutputThatDoesNotOpenStopsTheEngine) {
    midi.add_output("Synth", "s:1");
    midi.fail_open("s:1", "Port gone");
    device_fixture f({}, settings(-2, 0));
    f.io->set_midi_out_active();
    // Opening the audio device succeeds; the MIDI port is opened by run, before the driver starts,
    // so its failure leaves starts at 0.
    ASSERT_TRUE(f.open());
    f.run();
    EXPECT_EQ(f.driver.buffers, 0);
    EXPECT_EQ(f.driver.starts, 0);
    EXPECT_EQ(f.message_boxes(), (std::vector<std::string>{"Port gone"}));
}

TEST_F(midi_fixture, RemindersAreShownOncePerProgramRun) {
    midi.add_output("Synth", "s:1");
    // No input port at all, an output port present but none chosen.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The second pass has a new manager and must stay silent, so what was already shown is
        // remembered outside the instance.
        device_fixture f({}, settings(-2, -2));
        test_midi_in module;
        f.io->register_midi_in(&module);
        f.driver.max_buffers = 1;
        ASSERT_TRUE(f.open());
        f.run();
        const std::vector<std::string> expected =
            run == 0
                ? std::vector<std::string>{UIoManager::midi_setup_reminder, UIoManager::no_midi_input_text}
                : std::vector<std::string>{};
        EXPECT_EQ(f.message_boxes(), expected);
        // Unlike a port that fails to open, a reminder does not keep the engine from running.
        EXPECT_EQ(f.driver.buffers, 1);
    }
}

} // namespace
} // namespace kv

/*
 * Checks the fake MIDI system by sending messages through its ports and comparing what comes out
 * the other end. On the input side a recording callback stores each delivery under a lock, since
 * deliveries arrive on a thread other than the test's. On the output side the system itself keeps
 * a list of what was sent. A fake clock supplies the times in both, so they can be compared
 * exactly. An input has to be started before it delivers, and the test waits for delivery before
 * it stops the port and reads the record.
 */
#include "platform/framework/clock.h"
#include "tools/fake_midi.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace kv::platform {
namespace {

// One delivery of either kind. The thread is kept so that the test can show the callback did not
// run on the sending thread.
struct Received {
    std::vector<uint8_t> sysex; // empty for a short message
    uint32_t word = 0;
    int64_t time_ms = 0;
    std::thread::id thread;
};

class RecordingInput : public MidiInCallback {
  public:
    // Guards received: the callbacks append to it on the delivery thread, and the test takes the
    // same lock before reading.
    std::mutex mutex;
    std::vector<Received> received;

    void on_short_message(uint32_t word, int64_t time_ms) noexcept override {
        std::lock_guard lock(mutex);
        received.push_back({{}, word, time_ms, std::this_thread::get_id()});
    }
    void on_sysex(const uint8_t* bytes, size_t size, int64_t time_ms) noexcept override {
        std::lock_guard lock(mutex);
        // The bytes are copied, so the record does not depend on the sender's buffer after the
        // call.
        received.push_back(
            {std::vector<uint8_t>(bytes, bytes + size), 0, time_ms, std::this_thread::get_id()});
    }
};

TEST(FakeMidi, InputDeliversInOrderOnItsOwnThread) {
    FakeClock clock;
    ScopedClock scoped(clock);
    FakeMidiSystem system;
    system.add_input("Keyboard", "kbd");
    RecordingInput callback;
    std::string error;
    auto input = system.open_input("kbd", &callback, error);
    ASSERT_NE(input, nullptr) << error;

    system.send_to_input("kbd", midi_short_message(0x90, 1, 1)); // before start: dropped
    ASSERT_TRUE(input->start());
    // The clock moves after the start, so a message stamped on delivery must show 7, while those
    // sent with a time of their own keep it.
    clock.advance_ms(7);
    const std::vector<uint8_t> sysex = {0xF0, 0x7E, 0x01, 0xF7};
    for (int i = 0; i < 500; ++i) {
        // The sysex goes in just before short message 250. It therefore takes place 250 in the
        // record, and the later messages move up by one.
        if (i == 250) system.send_sysex_to_input("kbd", sysex, 250);
        system.send_to_input("kbd", midi_short_message(0x90, static_cast<uint8_t>(i % 128), 64), i);
    }
    system.send_to_input("kbd", midi_short_message(0x80, 5, 0)); // stamped on delivery
    // Delivery is asynchronous, so stopping waits until the queue has been handed over, for up to
    // 5000 ms.
    ASSERT_TRUE(system.wait_delivered("kbd", 5000));
    input->stop();
    system.send_to_input("kbd", midi_short_message(0x90, 2, 2)); // after stop: dropped

    std::lock_guard lock(callback.mutex);
    // 500 numbered messages, one sysex and the one stamped on delivery make 502. The messages sent
    // before the start and after the stop are missing from the count.
    ASSERT_EQ(callback.received.size(), 502u);
    for (size_t k = 0; k < callback.received.size(); ++k) {
        const Received& r = callback.received[k];
        EXPECT_NE(r.thread, std::this_thread::get_id());
        if (k == 250) {
            EXPECT_EQ(r.sysex, sysex);
            continue;
        }
        if (k == 501) {
            EXPECT_EQ(r.word, midi_short_message(0x80, 5, 0));
            EXPECT_EQ(r.time_ms, 7); // ms since start on the program's clock
            continue;
        }
        // Undoes the shift caused by the sysex: place 249 is message 249, and place 251 is message
        // 250.
        const int i = static_cast<int>(k < 250 ? k : k - 1);
        ASSERT_EQ(r.word, midi_short_message(0x90, static_cast<uint8_t>(i % 128), 64)) << k;
        ASSERT_EQ(r.time_ms, i);
    }
}

TEST(FakeMidi, OutputRecordsShortTimedAndSysexMessages) {
    FakeClock clock;
    ScopedClock scoped(clock);
    FakeMidiSystem system;
    system.add_output("Synth", "synth");
    std::string error;
    auto output = system.open_output("synth", error);
    ASSERT_NE(output, nullptr) << error;
    EXPECT_TRUE(system.is_open("synth"));
    clock.advance_ms(40);
    EXPECT_EQ(output->clock_ms(), 40);
    EXPECT_TRUE(output->send_short(midi_short_message(0xC0, 5)));
    EXPECT_TRUE(output->send_short_at(midi_short_message(0x90, 60, 100), 125));
    const uint8_t sysex[] = {0xF0, 0x43, 0x10, 0xF7};
    EXPECT_TRUE(output->send_sysex(sysex, sizeof sysex));
    // Only the first three bytes are passed, so the message ends in 0x10.
    EXPECT_FALSE(output->send_sysex(sysex, 3)); // no closing 0xF7
    EXPECT_FALSE(output->error_text().empty());
    EXPECT_FALSE(output->send_short(0x40)); // a data byte is no message

    const auto sent = system.sent("synth");
    // Three of the five sends succeeded; the refused ones leave nothing in the list.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xC0, 5}));
    // A message sent without a time is stamped with the clock, here 40, and is marked as not
    // timed. The next one keeps its requested 125.
    EXPECT_EQ(sent[0].time_ms, 40);
    EXPECT_FALSE(sent[0].timed);
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(sent[1].time_ms, 125);
    EXPECT_TRUE(sent[1].timed);
    EXPECT_EQ(sent[2].bytes, (std::vector<uint8_t>(sysex, sysex + 4)));
    // Destroying the output closes its port; there is no separate call for it.
    output.reset();
    EXPECT_FALSE(system.is_open("synth"));
}

TEST(FakeMidi, OpeningUnknownBusyOrFailingPortsExplains) {
    FakeMidiSystem system;
    system.add_input("Keyboard", "kbd");
    system.add_output("Synth", "synth");
    // Makes each later attempt to open this port fail, with this text as the error.
    system.fail_open("synth", "The port is broken");
    RecordingInput callback;
    std::string error;
    EXPECT_EQ(system.open_input("nothing", &callback, error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(system.open_output("kbd", error), nullptr); // an input is not an output
    EXPECT_EQ(system.open_output("synth", error), nullptr);
    EXPECT_EQ(error, "The port is broken");
    // The port stays taken for as long as first lives, so the next attempt to open it finds it
    // busy.
    auto first = system.open_input("kbd", &callback, error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(system.open_input("kbd", &callback, error), nullptr);
    EXPECT_FALSE(error.empty());
    // A port that is open or fails to open is still listed.
    ASSERT_EQ(system.input_devices().size(), 1u);
    EXPECT_EQ(system.input_devices()[0].name, "Keyboard");
    ASSERT_EQ(system.output_devices().size(), 1u);
}

} // namespace
} // namespace kv::platform

// MIDI through the JACK client's own ports, against a real jackd (dummy backend, a server name
// of the test's own). A second client in this process plays the keyboard and the synthesizer:
// it writes a message into the engine's MIDI input at a chosen frame and reads what the engine
// echoes on its MIDI output. The engine runs inside the JACK process callback under the
// audio-thread guard; the MIDI system the settings name is a fake whose every call locks a mutex,
// so a single call into it from the callback would abort the test.

#include "engine/driver_asio.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"
#include "platform/audio/asio_host.h"
#include "tools/fake_midi.h"
#include "tools/host_harness.h"

#include "tests/tools/jack_server.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::device_fixture;
using test::JackServer;

constexpr int32_t period = 256; // the test server's period

// The live MIDI input's place in the engine: keeps what the device manager hands it (on the
// callback thread, so without locking) and plays each message back one key higher at its time.
class midi_echo final : public ug_base, public midi_in_receiver {
  public:
    static constexpr int capacity = 16;
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<midi_echo>(); }
    void queue_midi(const midi_event& e) noexcept override {
        const int n = received.load(std::memory_order_relaxed);
        if (n >= capacity) return;
        events[static_cast<size_t>(n)] = e;
        received.store(n + 1, std::memory_order_release);
    }
    void process_block(int32_t n) noexcept override {
        const int count = received.load(std::memory_order_acquire);
        for (; echoed < count && events[static_cast<size_t>(echoed)].time < clock + n; ++echoed) {
            const midi_event& e = events[static_cast<size_t>(echoed)];
            io->queue_midi_out(e.time, e.midi + 0x100);
        }
        clock += n;
    }

    UIoManager* io = nullptr;
    std::array<midi_event, capacity> events{};
    std::atomic<int> received{0};
    int echoed = 0;
};

// Another JACK client: sends its messages when told, and records what reaches it. The test uses
// one to play into the engine and one to listen to it, so that the graph has no loop and each
// period runs the three clients in their order.
class midi_peer {
  public:
    struct message {
        uint32_t frame = 0;
        std::array<uint8_t, 3> bytes{};
        size_t size = 0;
    };
    static constexpr int capacity = 16;

    // Set before open.
    std::vector<message> to_send;

    // Opens the client under name with one MIDI output "out" and one MIDI input "in".
    bool open(const char* name) {
        jack_status_t status{};
        client_ = jack_client_open(name, JackNoStartServer, &status);
        if (client_ == nullptr) return false;
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &midi_peer::on_process, this);
        return out_ != nullptr && in_ != nullptr && jack_activate(client_) == 0;
    }
    // True once the cable is in (the engine's client may not be active yet).
    bool connect(const char* from, const char* to) {
        if (!connected_) connected_ = jack_connect(client_, from, to) == 0;
        return connected_;
    }
    ~midi_peer() {
        if (client_ != nullptr) jack_client_close(client_);
    }

    // Sends the messages of to_send once, in the next period, each at its frame.
    void send() { send_.store(true, std::memory_order_release); }
    int heard() const { return heard_.load(std::memory_order_acquire); }
    const message& heard(int i) const { return got_[static_cast<size_t>(i)]; }

  private:
    static int on_process(jack_nframes_t frames, void* arg) noexcept {
        auto* self = static_cast<midi_peer*>(arg);
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        if (self->send_.exchange(false, std::memory_order_acq_rel)) {
            for (const message& m : self->to_send)
                jack_midi_event_write(out, m.frame, m.bytes.data(), m.size);
        }
        void* in = jack_port_get_buffer(self->in_, frames);
        const jack_nframes_t count = jack_midi_get_event_count(in);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t e{};
            const int n = self->heard_.load(std::memory_order_relaxed);
            if (jack_midi_event_get(&e, in, i) != 0 || n >= capacity) continue;
            message& m = self->got_[static_cast<size_t>(n)];
            m.frame = e.time;
            m.size = std::min<size_t>(e.size, m.bytes.size());
            std::copy_n(e.buffer, m.size, m.bytes.begin());
            self->heard_.store(n + 1, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    bool connected_ = false;
    std::atomic<bool> send_{false};
    std::array<message, capacity> got_{};
    std::atomic<int> heard_{0};
};

class JackMidi : public ::testing::Test {
  protected:
    void SetUp() override {
        UIoManager::forget_reminders();
        std::string why;
        // Not the client's name: a client named like its server is refused its companions.
        if (!server.start("kvsrv-midi", why)) {
            if (why == "jackd is not installed") GTEST_SKIP() << why;
            FAIL() << why;
        }
        midi.add_input("Keys", "k:1");
        midi.add_output("Synth", "s:1");
        // An attempt to open either would show its text and end the run.
        midi.fail_open("k:1", "the sequencer input was opened");
        midi.fail_open("s:1", "the sequencer output was opened");
        io_manager_settings s;
        s.midi = &midi;
        s.midi_in_index = 0;
        s.midi_out_index = 0;
        host = platform::make_jack_asio_host("kvmidi");
        driver = std::make_unique<IO_ASIO>(*host);
        f = std::make_unique<device_fixture>(test::test_driver::config{}, s);
        echo = f->add<midi_echo>();
        echo->io = f->io;
        f->io->register_midi_in(echo);
        f->io->set_midi_out_active();
        ASSERT_TRUE(f->io->open(driver.get(), "JACK", false, true)) << driver->get_error_text();
        ASSERT_EQ(driver->get_block_size(), period);
        running = std::async(std::launch::async, [&] { f->run(); });
    }
    void TearDown() override {
        if (running.valid()) {
            f->master.request_stop();
            EXPECT_EQ(running.wait_for(10s), std::future_status::ready) << "the run did not end";
        }
        f.reset();
        driver.reset();
        host.reset();
        UIoManager::forget_reminders();
    }

    JackServer server;
    platform::FakeMidiSystem midi;
    std::unique_ptr<platform::AsioHost> host;
    std::unique_ptr<IO_ASIO> driver;
    std::unique_ptr<device_fixture> f;
    midi_echo* echo = nullptr;
    std::future<void> running;
};

TEST_F(JackMidi, MessagesKeepTheirFrameThroughTheEngineBothWays) {
    midi_peer keys, synth;
    // Frames of one period, first and last included; the program change is two bytes long.
    keys.to_send = {{0, {0x90, 0x3C, 0x64}, 3}, {100, {0xC1, 0x05, 0}, 2}, {255, {0x80, 0x3C, 0x00}, 3}};
    ASSERT_TRUE(keys.open("kvkeys"));
    ASSERT_TRUE(synth.open("kvsynth"));
    ASSERT_TRUE(test::wait_until(
        [&] {
            return keys.connect("kvkeys:out", "kvmidi:midi_in") &&
                   synth.connect("kvmidi:midi_out", "kvsynth:in") && driver->is_armed();
        },
        5000ms));
    // A new connection takes effect at a period boundary of the server's choosing.
    std::this_thread::sleep_for(50ms);
    // A server falling behind on a loaded machine may skip a client's period and lose what it
    // carried, so the period is sent again until its echo comes back.
    for (int attempt = 0; attempt < 20 && synth.heard() < 3; ++attempt) {
        keys.send();
        test::wait_until([&] { return synth.heard() >= 3; }, 500ms);
    }
    ASSERT_GE(synth.heard(), 3) << "the engine took " << echo->received.load();
    f->master.request_stop();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the run did not end";

    struct row {
        uint32_t frame;
        int32_t midi_in;
        std::vector<uint8_t> echoed;
    };
    const row rows[] = {
        {0, 0x643C90, {0x90, 0x3D, 0x64}},
        {100, 0x05C1, {0xC1, 0x06}},
        {255, 0x003C80, {0x80, 0x3D, 0x00}},
    };
    ASSERT_GE(echo->received.load(), 3);
    const sample_time first_period = echo->events[0].time - rows[0].frame;
    EXPECT_EQ(first_period % period, 0);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const midi_event& in = echo->events[i];
        // Stamped at the frame within the engine's own sample time: all three in one span.
        EXPECT_EQ(in.time, first_period + rows[i].frame);
        EXPECT_EQ(in.midi, rows[i].midi_in);
        const midi_peer::message& out = synth.heard(static_cast<int>(i));
        EXPECT_EQ(out.frame, rows[i].frame);
        EXPECT_EQ(
            std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + static_cast<ptrdiff_t>(out.size)),
            rows[i].echoed);
    }
    EXPECT_EQ(f->io->dropped_midi_out(), 0);
    // The MIDI system was never asked: nothing opened, nothing sent, no reminder shown.
    EXPECT_TRUE(midi.sent("s:1").empty());
    EXPECT_TRUE(f->message_boxes().empty());
    EXPECT_TRUE(f->io->has_realtime_reference());
}

} // namespace
} // namespace kv

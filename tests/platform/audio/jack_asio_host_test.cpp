// The JACK host against a real server: jackd with the dummy backend, started by each test under
// a server name of its own (JACK_DEFAULT_SERVER), so that tests running side by side never meet.
// Every wait is bounded; a test skips when jackd is not installed.

#include "platform/audio/asio_host.h"
#include "platform/framework/clock.h"

#include "tests/tools/jack_server.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

// libjack opens its metadata database once per process and keeps it; that is the library's, not a leak of
// ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdb-5.3.so\n";
}

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

using test::JackServer;
using test::wait_until;

// Counts the server's process cycles from a client of its own: periods went by, whatever the
// host under test did with them.
class server_cycles {
  public:
    server_cycles() : client_(jack_client_open("kvtest-cycles", JackNoStartServer, nullptr)) {
        if (client_ != nullptr &&
            (jack_set_process_callback(client_, &counted, this) != 0 || jack_activate(client_) != 0)) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~server_cycles() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    server_cycles(const server_cycles&) = delete;
    server_cycles& operator=(const server_cycles&) = delete;
    bool counting() const { return client_ != nullptr; }
    // Waits until n more cycles have run.
    bool pass(int n) {
        const int64_t from = cycles_.load();
        return wait_until([&] { return cycles_.load() >= from + n; }, 10000ms);
    }

  private:
    static int counted(jack_nframes_t, void* self) {
        static_cast<server_cycles*>(self)->cycles_.fetch_add(1);
        return 0;
    }
    jack_client_t* client_;
    std::atomic<int64_t> cycles_{0};
};

// Records what the host tells a driver. The switch records go into fixed arrays: the callback
// thread of a real server must not allocate.
class RecordingCallbacks : public AsioCallbacks {
  public:
    static constexpr int capacity = 4096;
    std::vector<AsioBufferInfo> infos;
    long size = 0;

    std::atomic<int> switches{0};
    long indices[capacity] = {};
    int64_t positions[capacity] = {};
    int64_t times[capacity] = {};
    float first_input[capacity] = {};

    std::mutex mutex;
    std::vector<std::pair<long, long>> messages;
    std::atomic<int> lost{0};
    std::string lost_reason;

    void buffer_switch(long, bool) noexcept override {}
    void buffer_switch_time_info(const AsioTimeInfo& time, long index, bool) noexcept override {
        const int k = switches.load();
        if (k < capacity) {
            indices[k] = index;
            positions[k] = time.sample_position;
            times[k] = time.system_time_ns;
            first_input[k] = static_cast<const float*>(infos[0].buffers[index])[0];
        }
        // Each switch plays its own number + 1 on every output, so a loop back shows which
        // switch's output came in.
        for (const AsioBufferInfo& info : infos) {
            if (info.is_input) continue;
            auto* out = static_cast<float*>(info.buffers[index]);
            for (long i = 0; i < size; ++i) out[i] = static_cast<float>(k + 1);
        }
        switches.store(k + 1);
    }
    void sample_rate_did_change(double) noexcept override {}
    long message(long selector, long value) noexcept override {
        std::lock_guard lock(mutex);
        messages.emplace_back(selector, value);
        if (selector == kAsioSelectorSupported) return value == kAsioSupportsTimeInfo ? 1 : 0;
        return selector == kAsioSupportsTimeInfo ? 1 : 0;
    }
    void device_lost(const char* reason) noexcept override {
        {
            std::lock_guard lock(mutex);
            lost_reason = reason;
        }
        lost.fetch_add(1);
    }
    bool heard(long selector, long value) {
        std::lock_guard lock(mutex);
        return std::find(messages.begin(), messages.end(), std::pair<long, long>{selector, value}) !=
               messages.end();
    }
};

class JackHost : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = "kvtest-";
        for (const char* c = ::testing::UnitTest::GetInstance()->current_test_info()->name(); *c != 0; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        }
        std::string why;
        if (!server_.start(name, why)) {
            if (why == "jackd is not installed") GTEST_SKIP() << why;
            FAIL() << why;
        }
        host_ = make_jack_asio_host("kvtest");
    }

    // Loads, initialises and creates two inputs and two outputs, as the driver does.
    void open(RecordingCallbacks& callbacks) {
        ASSERT_TRUE(host_->load_driver("JACK"));
        AsioDriverInfo info;
        ASSERT_EQ(host_->init(info), AsioResult::ok) << info.error_message;
        long min_size = 0, max_size = 0, granularity = 0;
        ASSERT_EQ(host_->get_buffer_size(min_size, max_size, callbacks.size, granularity), AsioResult::ok);
        callbacks.infos = {{true, 0, {}}, {true, 1, {}}, {false, 0, {}}, {false, 1, {}}};
        ASSERT_EQ(host_->create_buffers(callbacks.infos.data(), 4, callbacks.size, &callbacks),
                  AsioResult::ok);
    }

    // Ends the run and closes within a bound, however the server is.
    void close_bounded() {
        auto closing = std::async(std::launch::async, [&] {
            host_->stop();
            host_->dispose_buffers();
            host_->exit();
        });
        if (closing.wait_for(10s) != std::future_status::ready) {
            std::fprintf(stderr, "closing the JACK host hung\n");
            std::_Exit(1);
        }
    }

    JackServer server_;
    std::unique_ptr<AsioHost> host_;
};

TEST_F(JackHost, RunsTheCallbackOncePerPeriodWithAlternatingHalves) {
    EXPECT_EQ(host_->driver_names(), std::vector<std::string>{"JACK"});
    RecordingCallbacks callbacks;
    ASSERT_NO_FATAL_FAILURE(open(callbacks));
    EXPECT_EQ(callbacks.size, 256);
    double rate = 0;
    ASSERT_EQ(host_->get_sample_rate(rate), AsioResult::ok);
    EXPECT_EQ(rate, 48000.0);
    long inputs = 0, outputs = 0;
    ASSERT_EQ(host_->get_channels(inputs, outputs), AsioResult::ok);
    EXPECT_GE(inputs, 2);
    EXPECT_GE(outputs, 2);
    AsioChannelInfo channel;
    channel.channel = 1;
    channel.is_input = false;
    ASSERT_EQ(host_->get_channel_info(channel), AsioResult::ok);
    EXPECT_TRUE(channel.is_active);
    EXPECT_EQ(channel.type, AsioSampleType::float32_lsb);
    long in_latency = 0, out_latency = 0;
    ASSERT_EQ(host_->get_latencies(in_latency, out_latency), AsioResult::ok);
    EXPECT_GE(out_latency, 256);

    // A second client loops our first output back into our first input.
    jack_status_t status{};
    jack_client_t* patch = jack_client_open("kvtest-patch", JackNoStartServer, &status);
    ASSERT_NE(patch, nullptr);
    server_cycles cycles;
    ASSERT_TRUE(cycles.counting());
    const int64_t started_ns = now_ns();
    ASSERT_EQ(host_->start(), AsioResult::ok);
    EXPECT_EQ(jack_connect(patch, "kvtest:out_1", "kvtest:in_1"), 0);
    ASSERT_TRUE(wait_until([&] { return callbacks.switches.load() >= 200; }, 20000ms));
    close_bounded();
    jack_client_close(patch);

    const int count = std::min(callbacks.switches.load(), RecordingCallbacks::capacity);
    bool looped = false;
    for (int k = 0; k < count; ++k) {
        ASSERT_EQ(callbacks.indices[k], k % 2) << "switch " << k;
        ASSERT_EQ(callbacks.positions[k], static_cast<int64_t>(k) * 256) << "switch " << k;
        if (k > 0) {
            ASSERT_GE(callbacks.times[k], callbacks.times[k - 1]);
        }
        // What comes back is the output of this or an earlier switch.
        const float back = callbacks.first_input[k];
        if (back != 0.0f) {
            ASSERT_GE(back, 1.0f);
            ASSERT_LE(back, static_cast<float>(k + 1));
            looped = true;
        }
    }
    EXPECT_TRUE(looped);
    // The time stamps are on the program's clock.
    EXPECT_GE(callbacks.times[0], started_ns - 1'000'000'000);
    EXPECT_LE(callbacks.times[0], now_ns());
    // Nothing more arrives after the stop.
    const int after = callbacks.switches.load();
    ASSERT_TRUE(cycles.pass(3)) << "the server stopped";
    EXPECT_EQ(callbacks.switches.load(), after);
}

TEST_F(JackHost, BufferSizeChangeIsAnnouncedAndTheNextOpenTakesIt) {
    RecordingCallbacks callbacks;
    ASSERT_NO_FATAL_FAILURE(open(callbacks));
    ASSERT_EQ(host_->start(), AsioResult::ok);
    ASSERT_TRUE(wait_until([&] { return callbacks.switches.load() >= 10; }, 10000ms));
    server_cycles cycles;
    ASSERT_TRUE(cycles.counting());

    jack_status_t status{};
    jack_client_t* control = jack_client_open("kvtest-control", JackNoStartServer, &status);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(jack_set_buffer_size(control, 512), 0);
    ASSERT_TRUE(wait_until([&] { return callbacks.heard(kAsioResetRequest, 0); }, 10000ms));
    EXPECT_TRUE(callbacks.heard(kAsioBufferSizeChange, 512));
    // Periods of the new size are not handed to buffers of the old one.
    const int frozen = callbacks.switches.load();
    ASSERT_TRUE(cycles.pass(5)) << "the server stopped";
    EXPECT_LE(callbacks.switches.load(), frozen + 1);
    close_bounded();

    RecordingCallbacks again;
    ASSERT_NO_FATAL_FAILURE(open(again));
    EXPECT_EQ(again.size, 512);
    ASSERT_EQ(host_->start(), AsioResult::ok);
    EXPECT_TRUE(wait_until([&] { return again.switches.load() >= 10; }, 10000ms));
    close_bounded();
    jack_client_close(control);
}

// A MIDI sequencer of its own process (jack_midiseq), ended by the test; -1 when it cannot start.
pid_t start_sequencer(const std::string& program, const char* name) {
    return test::spawn_tied({program, name, "48000", "0", "60", "24000"}, true);
}

void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A restart of the engine stops the client (which drops its connections) and makes its ports
// anew: what the user connected by hand stands again after the next start, and what the user took
// away, or a port that has gone, stays away.
TEST_F(JackHost, ConnectionsMadeByHandSurviveARestart) {
    const std::string sequencer = test::find_on_path("jack_midiseq");
    if (sequencer.empty()) GTEST_SKIP() << "jack_midiseq is not installed";
    const pid_t keys = start_sequencer(sequencer, "kvtest-keys");
    const pid_t gone = start_sequencer(sequencer, "kvtest-gone");
    const pid_t dropped = start_sequencer(sequencer, "kvtest-dropped");
    jack_status_t status{};
    jack_client_t* patch = jack_client_open("kvtest-patch", JackNoStartServer, &status);
    ASSERT_NE(patch, nullptr);
    ASSERT_TRUE(wait_until(
        [&] {
            return jack_port_by_name(patch, "kvtest-keys:out") != nullptr &&
                   jack_port_by_name(patch, "kvtest-gone:out") != nullptr &&
                   jack_port_by_name(patch, "kvtest-dropped:out") != nullptr;
        },
        10000ms));

    RecordingCallbacks first;
    ASSERT_NO_FATAL_FAILURE(open(first));
    ASSERT_EQ(host_->start(), AsioResult::ok);
    for (const char* other : {"kvtest-keys:out", "kvtest-gone:out", "kvtest-dropped:out"})
        ASSERT_EQ(jack_connect(patch, other, "kvtest:midi_in"), 0) << other;
    ASSERT_EQ(jack_disconnect(patch, "kvtest-dropped:out", "kvtest:midi_in"), 0);
    ASSERT_TRUE(wait_until([&] { return first.switches.load() >= 10; }, 10000ms));
    close_bounded();
    end_process(gone);
    ASSERT_TRUE(wait_until([&] { return jack_port_by_name(patch, "kvtest-gone:out") == nullptr; }, 10000ms));

    RecordingCallbacks second;
    ASSERT_NO_FATAL_FAILURE(open(second));
    ASSERT_EQ(host_->start(), AsioResult::ok);
    jack_port_t* midi_in = jack_port_by_name(patch, "kvtest:midi_in");
    ASSERT_NE(midi_in, nullptr);
    EXPECT_TRUE(jack_port_connected_to(midi_in, "kvtest-keys:out"));
    EXPECT_FALSE(jack_port_connected_to(midi_in, "kvtest-dropped:out")) << "taken away by the user";
    EXPECT_EQ(jack_port_connected(midi_in), 1);
    EXPECT_TRUE(wait_until([&] { return second.switches.load() >= 10; }, 10000ms));
    close_bounded();
    jack_client_close(patch);
    end_process(keys);
    end_process(dropped);
}

// The first start joins the outputs to the device's playback ports; one the user took away by
// hand stays away at every start after, and the one the user left stands again.
TEST_F(JackHost, AConnectionToTheDeviceTheUserTookAwayStaysAway) {
    jack_status_t status{};
    jack_client_t* patch = jack_client_open("kvtest-patch", JackNoStartServer, &status);
    ASSERT_NE(patch, nullptr);
    const char** playback =
        jack_get_ports(patch, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (playback == nullptr || playback[0] == nullptr || playback[1] == nullptr) {
        if (playback != nullptr) jack_free(playback);
        jack_client_close(patch);
        GTEST_SKIP() << "the server has fewer than two playback ports";
    }
    const std::string first_out = playback[0];
    const std::string second_out = playback[1];
    jack_free(playback);
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        RecordingCallbacks callbacks;
        ASSERT_NO_FATAL_FAILURE(open(callbacks));
        ASSERT_EQ(host_->start(), AsioResult::ok);
        jack_port_t* out_1 = jack_port_by_name(patch, "kvtest:out_1");
        jack_port_t* out_2 = jack_port_by_name(patch, "kvtest:out_2");
        ASSERT_TRUE(out_1 != nullptr && out_2 != nullptr);
        EXPECT_EQ(jack_port_connected_to(out_1, first_out.c_str()), start == 0)
            << "taken away after the first";
        EXPECT_TRUE(jack_port_connected_to(out_2, second_out.c_str()));
        if (start == 0) {
            ASSERT_EQ(jack_disconnect(patch, "kvtest:out_1", first_out.c_str()), 0);
        }
        ASSERT_TRUE(wait_until([&] { return callbacks.switches.load() >= 3; }, 10000ms));
        close_bounded();
    }
    jack_client_close(patch);
}

class JackHostLoss : public JackHost, public ::testing::WithParamInterface<int> {};

TEST_P(JackHostLoss, ServerEndingMidRunIsReportedWithoutHanging) {
    RecordingCallbacks callbacks;
    ASSERT_NO_FATAL_FAILURE(open(callbacks));
    ASSERT_EQ(host_->start(), AsioResult::ok);
    ASSERT_TRUE(wait_until([&] { return callbacks.switches.load() >= 10; }, 10000ms));

    server_.signal(GetParam());
    ASSERT_TRUE(wait_until([&] { return callbacks.lost.load() > 0; }, 10000ms)) << "no shutdown notification";
    EXPECT_EQ(callbacks.lost.load(), 1);
    {
        std::lock_guard lock(callbacks.mutex);
        EXPECT_FALSE(callbacks.lost_reason.empty());
    }
    close_bounded();
    ASSERT_TRUE(server_.wait_exit(10000ms));
    EXPECT_TRUE(host_->driver_names().empty());
    AsioDriverInfo info;
    EXPECT_EQ(host_->init(info), AsioResult::not_present);
    EXPECT_FALSE(info.error_message.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, JackHostLoss, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("Terminated") : std::string("Killed");
                         });

} // namespace
} // namespace kv::platform

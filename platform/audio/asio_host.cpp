// The ASIO-like host over a JACK client, and the parts every host shares.
//
// Device channels are the server's physical audio ports (at least 2 each way, so that a server
// without physical ports can still be patched by hand); the created channels become ports
// "in_N" and "out_N" of this client, connected at start to the physical port of the same number
// when there is one.
//
// The client also has one MIDI input port "midi_in" and one MIDI output port "midi_out", made
// with the buffers and left for the user (or a patchbay) to connect. They are read and written
// in the process callback itself: input messages reach the callbacks before the switch of the
// period they came in, with their frame in it; output written during the switch leaves in the
// same period at its frame.
//
// A buffer-size change of the server cannot be followed on the fly: the host announces it
// (kAsioBufferSizeChange, then kAsioResetRequest when the driver declines) and plays silence
// until the driver has been opened again with the new size.

#include "platform/audio/asio_host.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/clock.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kv::platform {
namespace {

void quiet_jack_message(const char*) {}

// libjack prints to stderr whenever no server answers; listing drivers asks exactly that, so
// the messages are silenced once for the process. Failures still reach the caller as results.
void silence_jack_messages() {
    static const bool done = [] {
        jack_set_error_function(quiet_jack_message);
        jack_set_info_function(quiet_jack_message);
        return true;
    }();
    (void)done;
}

std::string status_text(jack_status_t status) {
    if (status & JackServerFailed) return "No JACK server is running";
    if (status & JackServerError) return "The JACK server refused the connection";
    if (status & JackVersionError) return "The JACK server speaks another protocol version";
    if (status & JackNameNotUnique) return "The JACK client name is taken";
    if (status & JackInitFailure) return "The JACK client could not be initialised";
    if (status & JackShmFailure) return "The JACK shared memory could not be reached";
    return "The JACK server could not be opened";
}

std::vector<std::string> physical_ports(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    if (ports == nullptr) return names;
    for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
    jack_free(ports);
    return names;
}

constexpr long min_device_channels = 2;

class JackAsioHost final : public AsioHost {
  public:
    explicit JackAsioHost(std::string client_name) : client_name_(std::move(client_name)) {
        silence_jack_messages();
    }
    ~JackAsioHost() override { remove_current_driver(); }

    std::vector<std::string> driver_names() override {
        if (client_ != nullptr && !lost_.load()) return {"JACK"};
        jack_status_t status{};
        jack_client_t* probe =
            jack_client_open((client_name_ + "-probe").c_str(), JackNoStartServer, &status);
        if (probe == nullptr) return {};
        jack_client_close(probe);
        return {"JACK"};
    }

    bool load_driver(std::string_view name) override {
        if (name != "JACK") return false;
        loaded_ = true;
        return true;
    }

    std::string loaded_driver_name() const override { return loaded_ ? "JACK" : std::string(); }

    void remove_current_driver() override {
        exit();
        loaded_ = false;
    }

    AsioResult init(AsioDriverInfo& info) override {
        if (!loaded_) return AsioResult::not_present;
        info.name = "JACK";
        info.driver_version = 1;
        if (client_ != nullptr) {
            if (!lost_.load()) return AsioResult::ok;
            exit();
        }
        jack_status_t status{};
        client_ = jack_client_open(client_name_.c_str(), JackNoStartServer, &status);
        // A server still settling a buffer-size change or the close of our previous client may
        // refuse for a moment; a restart right after such a change should not fail on it.
        for (int retry = 0; client_ == nullptr && (status & JackServerError) && retry < 10; ++retry) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            client_ = jack_client_open(client_name_.c_str(), JackNoStartServer, &status);
        }
        if (client_ == nullptr) {
            info.error_message = status_text(status);
            return AsioResult::not_present;
        }
        lost_.store(false);
        lost_thread_.store(0);
        physical_capture_ = physical_ports(client_, JackPortIsOutput);
        physical_playback_ = physical_ports(client_, JackPortIsInput);
        rate_ = static_cast<double>(jack_get_sample_rate(client_));
        jack_on_info_shutdown(client_, &JackAsioHost::on_shutdown, this);
        jack_set_process_callback(client_, &JackAsioHost::on_process, this);
        jack_set_buffer_size_callback(client_, &JackAsioHost::on_buffer_size, this);
        jack_set_sample_rate_callback(client_, &JackAsioHost::on_sample_rate, this);
        return AsioResult::ok;
    }

    AsioResult exit() override {
        if (client_ == nullptr) return AsioResult::ok;
        stop();
        dispose_buffers();
        // Closing is also what a client must do after the server has gone. libjack's close cancels
        // the client's notification thread wherever it is; a server that shuts down in order keeps
        // sending it notices after the one that reported the loss, and a thread cancelled inside
        // one of them leaves a library lock taken, on which the close then waits forever. So the
        // close waits, a bounded time, for that thread to end on its own, which it does as soon
        // as the server has let go of the connection.
        if (lost_.load()) wait_for_thread_end(lost_thread_.load(), std::chrono::seconds(3));
        jack_client_close(client_);
        client_ = nullptr;
        physical_capture_.clear();
        physical_playback_.clear();
        return AsioResult::ok;
    }

    AsioResult start() override {
        if (client_ == nullptr || lost_.load()) return AsioResult::not_present;
        if (channels_.empty()) return AsioResult::invalid_mode;
        if (active_) return AsioResult::ok;
        index_ = 0;
        frames_done_ = 0;
        running_.store(true);
        if (jack_activate(client_) != 0) {
            running_.store(false);
            return AsioResult::hw_malfunction;
        }
        active_ = true;
        for (const Channel& c : channels_) {
            // A port that stood at the last stop gets back what it had then, and only that: a
            // connection to the device the user took away stays away.
            if (remembered_ports_.count(jack_port_short_name(c.port)) != 0) continue;
            const auto& physical = c.is_input ? physical_capture_ : physical_playback_;
            if (c.channel_num >= static_cast<long>(physical.size())) continue;
            const char* own = jack_port_name(c.port);
            const std::string& other = physical[static_cast<size_t>(c.channel_num)];
            if (c.is_input) {
                jack_connect(client_, other.c_str(), own);
            } else {
                jack_connect(client_, own, other.c_str());
            }
        }
        restore_connections();
        return AsioResult::ok;
    }

    AsioResult stop() override {
        running_.store(false);
        if (!active_) return AsioResult::ok;
        active_ = false;
        // A lost server takes the client's activation with it; talking to it could only fail.
        if (!lost_.load()) {
            remember_connections();
            jack_deactivate(client_);
        }
        return AsioResult::ok;
    }

    AsioResult get_channels(long& inputs, long& outputs) override {
        if (client_ == nullptr) return AsioResult::not_present;
        inputs = std::max(min_device_channels, static_cast<long>(physical_capture_.size()));
        outputs = std::max(min_device_channels, static_cast<long>(physical_playback_.size()));
        return AsioResult::ok;
    }

    AsioResult get_latencies(long& input, long& output) override {
        if (client_ == nullptr || lost_.load()) return AsioResult::not_present;
        const long size = static_cast<long>(jack_get_buffer_size(client_));
        input = size + port_latency(physical_capture_, JackCaptureLatency);
        output = size + port_latency(physical_playback_, JackPlaybackLatency);
        return AsioResult::ok;
    }

    AsioResult get_buffer_size(long& min_size, long& max_size, long& preferred, long& granularity) override {
        if (client_ == nullptr || lost_.load()) return AsioResult::not_present;
        // JACK runs one period size at a time: the only size a client can use is the current one.
        preferred = static_cast<long>(jack_get_buffer_size(client_));
        min_size = max_size = preferred;
        granularity = 0;
        return AsioResult::ok;
    }

    AsioResult get_sample_rate(double& rate) override {
        if (client_ == nullptr || lost_.load()) return AsioResult::not_present;
        rate = static_cast<double>(jack_get_sample_rate(client_));
        return AsioResult::ok;
    }

    AsioResult get_sample_position(int64_t& position, int64_t& system_time_ns) noexcept override {
        if (client_ == nullptr) return AsioResult::not_present;
        // A sequence lock: the callback thread writes the pair, an odd count marks a write in progress.
        for (int tries = 0; tries < 100; ++tries) {
            const uint32_t before = position_seq_.load(std::memory_order_acquire);
            if (before & 1u) continue;
            // A value read from a write in progress (stored with release) makes that write's first
            // increment visible to the check below, which then fails and reads again.
            position = last_position_.load(std::memory_order_acquire);
            system_time_ns = last_time_ns_.load(std::memory_order_acquire);
            if (position_seq_.load(std::memory_order_relaxed) == before) return AsioResult::ok;
        }
        return AsioResult::hw_malfunction;
    }

    AsioResult get_channel_info(AsioChannelInfo& info) override {
        if (client_ == nullptr) return AsioResult::not_present;
        long inputs = 0, outputs = 0;
        get_channels(inputs, outputs);
        if (info.channel < 0 || info.channel >= (info.is_input ? inputs : outputs))
            return AsioResult::invalid_parameter;
        info.channel_group = 0;
        info.type = AsioSampleType::float32_lsb;
        info.is_active = std::any_of(channels_.begin(), channels_.end(), [&](const Channel& c) {
            return c.is_input == info.is_input && c.channel_num == info.channel;
        });
        info.name = (info.is_input ? "in_" : "out_") + std::to_string(info.channel + 1);
        return AsioResult::ok;
    }

    AsioResult create_buffers(AsioBufferInfo* infos, long count, long buffer_size,
                              AsioCallbacks* callbacks) override {
        if (client_ == nullptr || lost_.load()) return AsioResult::not_present;
        if (!channels_.empty() || active_) return AsioResult::invalid_mode;
        long inputs = 0, outputs = 0;
        get_channels(inputs, outputs);
        if (infos == nullptr || count <= 0 || callbacks == nullptr ||
            buffer_size != static_cast<long>(jack_get_buffer_size(client_)))
            return AsioResult::invalid_parameter;
        for (long i = 0; i < count; ++i) {
            const AsioBufferInfo& info = infos[i];
            const long limit = info.is_input ? inputs : outputs;
            if (info.channel_num < 0 || info.channel_num >= limit) return AsioResult::invalid_parameter;
            for (long j = 0; j < i; ++j) {
                if (infos[j].is_input == info.is_input && infos[j].channel_num == info.channel_num)
                    return AsioResult::invalid_parameter;
            }
        }
        midi_in_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        midi_out_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (midi_in_ == nullptr || midi_out_ == nullptr) {
            dispose_buffers();
            return AsioResult::hw_malfunction;
        }
        channels_.reserve(static_cast<size_t>(count));
        for (long i = 0; i < count; ++i) {
            AsioBufferInfo& info = infos[i];
            const std::string name = (info.is_input ? "in_" : "out_") + std::to_string(info.channel_num + 1);
            jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                   info.is_input ? JackPortIsInput : JackPortIsOutput, 0);
            if (port == nullptr) {
                dispose_buffers();
                return AsioResult::hw_malfunction;
            }
            Channel& c = channels_.emplace_back();
            c.is_input = info.is_input;
            c.channel_num = info.channel_num;
            c.port = port;
            c.halves.assign(static_cast<size_t>(buffer_size) * 2, 0.0f);
            info.buffers[0] = c.halves.data();
            info.buffers[1] = c.halves.data() + buffer_size;
        }
        buffer_size_ = buffer_size;
        announced_size_ = buffer_size;
        time_info_ = callbacks->message(kAsioSelectorSupported, kAsioSupportsTimeInfo) == 1 &&
                     callbacks->message(kAsioSupportsTimeInfo, 0) == 1;
        callbacks_.store(callbacks);
        return AsioResult::ok;
    }

    AsioResult dispose_buffers() override {
        if (active_) stop();
        callbacks_.store(nullptr);
        // A notification that had already picked up the callbacks may still be running on a
        // JACK thread; the caller may free them once it has returned.
        for (int waited = 0; callbacks_in_use_.load() != 0 && waited < 1000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (client_ != nullptr && !lost_.load()) {
            for (const Channel& c : channels_) jack_port_unregister(client_, c.port);
            if (midi_in_ != nullptr) jack_port_unregister(client_, midi_in_);
            if (midi_out_ != nullptr) jack_port_unregister(client_, midi_out_);
        }
        midi_in_ = nullptr;
        midi_out_ = nullptr;
        channels_.clear();
        buffer_size_ = 0;
        return AsioResult::ok;
    }

    AsioResult control_panel() override { return AsioResult::not_present; }
    AsioResult output_ready() noexcept override { return AsioResult::not_present; }

    bool has_midi() const noexcept override { return true; }

    bool write_midi(uint32_t frame, const uint8_t* data, size_t size) noexcept override {
        if (midi_out_buffer_ == nullptr || data == nullptr || size == 0) return false;
        frame = std::min(std::max(frame, midi_out_last_), midi_out_frames_ - 1);
        if (jack_midi_event_write(midi_out_buffer_, frame, data, size) != 0) return false;
        midi_out_last_ = frame;
        return true;
    }

  private:
    struct Channel {
        bool is_input = false;
        long channel_num = 0;
        jack_port_t* port = nullptr;
        std::vector<float> halves; // half 0, then half 1
    };

    // Holds the callbacks for one notification; empty when they are gone.
    class CallbackUse {
      public:
        explicit CallbackUse(JackAsioHost& host) : host_(host) {
            host_.callbacks_in_use_.fetch_add(1);
            callbacks_ = host_.callbacks_.load();
        }
        ~CallbackUse() { host_.callbacks_in_use_.fetch_sub(1); }
        AsioCallbacks* get() const { return callbacks_; }

      private:
        JackAsioHost& host_;
        AsioCallbacks* callbacks_;
    };

    long port_latency(const std::vector<std::string>& names, jack_latency_callback_mode_t mode) const {
        jack_nframes_t most = 0;
        for (const std::string& name : names) {
            jack_port_t* port = jack_port_by_name(client_, name.c_str());
            if (port == nullptr) continue;
            jack_latency_range_t range{};
            jack_port_get_latency_range(port, mode, &range);
            most = std::max(most, range.max);
        }
        return static_cast<long>(most);
    }

    std::vector<jack_port_t*> own_ports() const {
        std::vector<jack_port_t*> ports;
        for (const Channel& c : channels_) ports.push_back(c.port);
        for (jack_port_t* port : {midi_in_, midi_out_})
            if (port != nullptr) ports.push_back(port);
        return ports;
    }

    // A stop deactivates the client, which drops every connection of its ports, and a restart of
    // the engine makes the ports (often the client) anew: the connections the user made (a
    // keyboard into "midi_in", an output into a recorder) are noted here while they stand and
    // made again at the next start, wherever the other port still exists. What stood is all that
    // comes back: the device connections a first start makes are not made again for a port
    // that was there, so one the user took away stays away.
    void remember_connections() {
        kept_connections_.clear();
        remembered_ports_.clear();
        for (jack_port_t* port : own_ports()) {
            remembered_ports_.insert(jack_port_short_name(port));
            const char** others = jack_port_get_all_connections(client_, port);
            if (others == nullptr) continue;
            for (const char** other = others; *other != nullptr; ++other)
                kept_connections_.push_back({jack_port_short_name(port), *other});
            jack_free(others);
        }
    }

    void restore_connections() {
        for (const auto& [own_name, other] : kept_connections_) {
            for (jack_port_t* port : own_ports()) {
                if (own_name != jack_port_short_name(port)) continue;
                if (jack_port_by_name(client_, other.c_str()) == nullptr) break;
                const char* own = jack_port_name(port);
                if ((jack_port_flags(port) & JackPortIsInput) != 0)
                    jack_connect(client_, other.c_str(), own);
                else
                    jack_connect(client_, own, other.c_str());
                break;
            }
        }
    }

    static int on_process(jack_nframes_t frames, void* arg) noexcept {
        static_cast<JackAsioHost*>(arg)->process(frames);
        return 0;
    }

    void process(jack_nframes_t frames) noexcept {
        const audio_thread_scope audio;
        // Ports exist from create_buffers to dispose_buffers, which never runs beside this.
        void* midi_out = midi_out_ != nullptr ? jack_port_get_buffer(midi_out_, frames) : nullptr;
        if (midi_out != nullptr) jack_midi_clear_buffer(midi_out);
        AsioCallbacks* callbacks = callbacks_.load(std::memory_order_acquire);
        const bool switching = running_.load(std::memory_order_acquire) && callbacks != nullptr &&
                               static_cast<long>(frames) == buffer_size_.load(std::memory_order_relaxed);
        if (!switching) {
            for (const Channel& c : channels_) {
                if (c.is_input) continue;
                auto* out = static_cast<float*>(jack_port_get_buffer(c.port, frames));
                std::memset(out, 0, sizeof(float) * frames);
            }
            return;
        }
        const size_t offset = static_cast<size_t>(index_) * frames;
        for (Channel& c : channels_) {
            if (!c.is_input) continue;
            const auto* in = static_cast<const float*>(jack_port_get_buffer(c.port, frames));
            std::memcpy(c.halves.data() + offset, in, sizeof(float) * frames);
        }

        // The period's start as measured by the server, moved from JACK's clock onto the
        // program's clock.
        jack_nframes_t period_frames = 0;
        jack_time_t period_us = 0, next_us = 0;
        float period_length_us = 0.0f;
        if (jack_get_cycle_times(client_, &period_frames, &period_us, &next_us, &period_length_us) != 0)
            period_us = jack_get_time();
        const int64_t age_ns =
            (static_cast<int64_t>(jack_get_time()) - static_cast<int64_t>(period_us)) * 1000;
        // A server that fell behind may date a period before the one it already ran; the stamps
        // the driver sees never go back.
        const int64_t system_ns = std::max(now_ns() - age_ns, last_time_ns_.load(std::memory_order_relaxed));
        position_seq_.fetch_add(1, std::memory_order_acq_rel);
        last_position_.store(frames_done_, std::memory_order_release);
        last_time_ns_.store(system_ns, std::memory_order_release);
        position_seq_.fetch_add(1, std::memory_order_release);

        if (midi_in_ != nullptr) {
            void* in = jack_port_get_buffer(midi_in_, frames);
            const jack_nframes_t count = jack_midi_get_event_count(in);
            for (jack_nframes_t i = 0; i < count; ++i) {
                jack_midi_event_t e{};
                if (jack_midi_event_get(&e, in, i) == 0) callbacks->midi_received(e.time, e.buffer, e.size);
            }
        }
        midi_out_buffer_ = midi_out;
        midi_out_frames_ = frames;
        midi_out_last_ = 0;

        if (time_info_) {
            AsioTimeInfo time;
            time.flags = kAsioSystemTimeValid | kAsioSamplePositionValid | kAsioSampleRateValid;
            time.sample_position = frames_done_;
            time.system_time_ns = system_ns;
            time.sample_rate = rate_.load(std::memory_order_relaxed);
            callbacks->buffer_switch_time_info(time, index_, true);
        } else {
            callbacks->buffer_switch(index_, true);
        }
        midi_out_buffer_ = nullptr;

        for (Channel& c : channels_) {
            if (c.is_input) continue;
            auto* out = static_cast<float*>(jack_port_get_buffer(c.port, frames));
            std::memcpy(out, c.halves.data() + offset, sizeof(float) * frames);
        }
        frames_done_ += frames;
        index_ ^= 1;
    }

    static int on_buffer_size(jack_nframes_t frames, void* arg) noexcept {
        auto* self = static_cast<JackAsioHost*>(arg);
        const long size = static_cast<long>(frames);
        // JACK also reports the unchanged size on activation; only a real change is announced.
        if (self->buffer_size_.load() == 0 || self->announced_size_.exchange(size) == size) return 0;
        CallbackUse use(*self);
        if (use.get() != nullptr && use.get()->message(kAsioBufferSizeChange, size) == 0)
            use.get()->message(kAsioResetRequest, 0);
        return 0;
    }

    static int on_sample_rate(jack_nframes_t rate, void* arg) noexcept {
        auto* self = static_cast<JackAsioHost*>(arg);
        if (self->rate_.exchange(static_cast<double>(rate)) == static_cast<double>(rate)) return 0;
        CallbackUse use(*self);
        if (use.get() != nullptr) use.get()->sample_rate_did_change(static_cast<double>(rate));
        return 0;
    }

    // Waits until the thread tid of this process has ended, or for limit; a thread of 0 has.
    static void wait_for_thread_end(pid_t tid, std::chrono::milliseconds limit) {
        if (tid == 0) return;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!(::tgkill(::getpid(), tid, 0) != 0 && errno == ESRCH) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static void on_shutdown(jack_status_t, const char* reason, void* arg) noexcept {
        auto* self = static_cast<JackAsioHost*>(arg);
        self->running_.store(false);
        if (self->lost_thread_.load() == 0) self->lost_thread_.store(::gettid());
        if (self->lost_.exchange(true)) return;
        CallbackUse use(*self);
        if (use.get() != nullptr)
            use.get()->device_lost(reason != nullptr && *reason != '\0' ? reason
                                                                        : "The JACK server shut down");
    }

    std::string client_name_;
    bool loaded_ = false;
    jack_client_t* client_ = nullptr;
    bool active_ = false;
    std::vector<std::string> physical_capture_;  // ports the server records from
    std::vector<std::string> physical_playback_; // ports the server plays to
    std::vector<Channel> channels_;              // fixed between create_buffers and dispose_buffers
    jack_port_t* midi_in_ = nullptr;             // made and dropped with the channels
    jack_port_t* midi_out_ = nullptr;
    // (our port's short name, the other port's full name) as they stood at the last stop.
    std::vector<std::pair<std::string, std::string>> kept_connections_;
    // The own ports that stood at the last stop, connected or not.
    std::set<std::string> remembered_ports_;
    std::atomic<long> buffer_size_{0};    // 0 while no buffers exist
    std::atomic<long> announced_size_{0}; // the size the driver last heard of
    std::atomic<double> rate_{0.0};
    bool time_info_ = false;
    std::atomic<AsioCallbacks*> callbacks_{nullptr};
    std::atomic<int> callbacks_in_use_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> lost_{false};
    std::atomic<pid_t> lost_thread_{0}; // the library thread that reported the loss
    // Callback thread only.
    int index_ = 0;
    int64_t frames_done_ = 0;
    void* midi_out_buffer_ = nullptr; // set during a switch only
    jack_nframes_t midi_out_frames_ = 0;
    jack_nframes_t midi_out_last_ = 0;
    std::atomic<uint32_t> position_seq_{0};
    std::atomic<int64_t> last_position_{0};
    std::atomic<int64_t> last_time_ns_{0};
};

} // namespace

std::unique_ptr<AsioHost> make_jack_asio_host(std::string client_name) {
    return std::make_unique<JackAsioHost>(std::move(client_name));
}

int asio_sample_bytes(AsioSampleType type) noexcept {
    switch (type) {
    case AsioSampleType::int16_lsb:
        return 2;
    case AsioSampleType::int24_lsb:
        return 3;
    case AsioSampleType::int32_lsb:
    case AsioSampleType::float32_lsb:
        return 4;
    }
    return 0;
}

} // namespace kv::platform

#pragma once
// Test pieces for the engine host, the device manager and the sound-card modules: a clock whose
// waits pass no real time, a scripted audio driver that records what it plays, a MIDI-in module
// stand-in, and helpers that build a small graph under a scheduler and read the editor queue.
// Header-only; not a product feature.

#include "engine/audio_driver.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/clock.h"
#include "protocol/message_stream.h"
#include "support/wait.h"
#include "tools/engine_harness.h"
#include "tools/fake_midi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// Virtual time for the waits of the code under test. nap_us > 0 adds a short real pause to every
// sleep, so that another thread the test waits for can get on meanwhile; 3 s of virtual waiting
// in 10 ms steps then costs at most 300 naps.
class nap_clock final : public platform::Clock {
  public:
    explicit nap_clock(int nap_us = 0) : nap_us_(nap_us) {}
    int64_t now_ns() const noexcept override { return virtual_.now_ns(); }
    int64_t wall_ns() const noexcept override { return virtual_.wall_ns(); }
    void sleep_ms(int64_t ms) override {
        virtual_.sleep_ms(ms);
        const int nap = nap_us_.load();
        if (nap > 0) std::this_thread::sleep_for(std::chrono::microseconds(nap));
    }
    void set_nap_us(int nap_us) noexcept { nap_us_ = nap_us; }
    void advance_ms(int64_t ms) noexcept { virtual_.advance_ms(ms); }
    int64_t sleep_count() const noexcept { return virtual_.sleep_count(); }

  private:
    platform::FakeClock virtual_;
    std::atomic<int> nap_us_;
};

// The device a test_driver plays.
struct test_driver_config {
    int32_t rate = 44100;
    int32_t buffer = 96;
    int32_t latency = 0;
    int32_t inputs = 0;
    int32_t outputs = 2;
    bool real_time = true;
    int32_t timing_offset = 0;
    std::string open_error; // open fails with this text
    std::string start_error;
    int64_t pace_ms = 0; // sleep of the current clock after each buffer
};

// A driver whose run loop processes one buffer per pass until a stop is requested (or, with
// max_buffers set, until that many buffers have run). It records what it is told to play, up to
// record_limit samples per channel, and plays back `input` on its inputs.
class test_driver final : public IO_base {
  public:
    using config = test_driver_config;

    explicit test_driver(config c = {}) : cfg(std::move(c)) {}

    bool open(const std::string&, bool in, bool out) override {
        ++opens;
        inputs_wanted = in;
        outputs_wanted = out;
        if (!cfg.open_error.empty()) {
            set_error_text(cfg.open_error);
            return false;
        }
        return true;
    }
    void enumerate() override {
        add_device("Test device", "test");
        set_enumerated();
    }
    int32_t get_sample_rate() override { return cfg.rate; }
    int32_t get_block_size() override { return cfg.buffer; }
    int32_t get_latency() override { return cfg.latency; }
    bool is_real_time() override { return cfg.real_time; }
    int32_t output_channel_count() override { return cfg.outputs; }
    int32_t input_channel_count() override { return cfg.inputs; }
    int32_t get_timing_offset() override { return cfg.timing_offset; }
    bool start() override {
        ++starts;
        if (!cfg.start_error.empty()) {
            set_error_text(cfg.start_error);
            return false;
        }
        return true;
    }
    void stop() override { ++stops; }
    void dispose() override { ++disposes; }

    void run() override {
        KvAudioMaster* m = get_master();
        while ((!m->stop_requested.load() || hold.load()) && (max_buffers < 0 || buffers < max_buffers)) {
            if (on_buffer) on_buffer(buffers);
            m->process_span(cfg.buffer);
            ++buffers;
            if (cfg.pace_ms > 0) platform::sleep_ms(cfg.pace_ms);
        }
    }

    void write_outputs(int32_t count, const float* const* channels) noexcept override {
        // The fake device records into growing lists, which a real one never does.
        const platform::audio_thread_exemption recording;
        ++writes;
        for (size_t i = 0; channels[i]; ++i) {
            if (played.size() <= i) played.resize(i + 1);
            if (played[i].size() >= record_limit) continue;
            played[i].insert(played[i].end(), channels[i], channels[i] + count);
        }
    }
    void read_inputs(int32_t count, float* const* channels) noexcept override {
        for (size_t i = 0; channels[i]; ++i)
            for (int32_t k = 0; k < count; ++k) {
                const size_t at = read_pos + static_cast<size_t>(k);
                channels[i][k] = i < input.size() && at < input[i].size() ? input[i][at] : 0.0f;
            }
        read_pos += static_cast<size_t>(count);
    }

    config cfg;
    // Run control: hold ignores stop requests while set; max_buffers < 0 runs until stopped.
    std::atomic<bool> hold{false};
    int64_t max_buffers = -1;
    std::function<void(int64_t buffer)> on_buffer;
    size_t record_limit = 1 << 16;

    std::atomic<int> opens{0}, starts{0}, stops{0}, disposes{0};
    std::atomic<int64_t> buffers{0};
    int64_t writes = 0;
    bool inputs_wanted = false, outputs_wanted = false;
    std::vector<std::vector<float>> played;
    std::vector<std::vector<float>> input;
    size_t read_pos = 0;
};

// The live MIDI input module's ring, as the device manager sees it: records what it is handed.
class test_midi_in final : public midi_in_receiver {
  public:
    void queue_midi(const midi_event& e) noexcept override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    std::vector<midi_event> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<midi_event> events;
};

// Reads every waiting engine-to-editor frame; returns the leading texts of the frames of kind
// `id` in order.
inline std::vector<std::string> take_texts(lock_free_fifo& queue, int32_t id) {
    std::vector<std::string> texts;
    int32_t handle = 0;
    while (detail::open_message(queue, handle)) {
        int32_t kind = 0;
        if (!detail::read_message_id(queue, handle, kind)) continue;
        if (kind == id) {
            my_msg_que_input_stream s(queue);
            std::string text;
            s.read_string(text);
            texts.push_back(text);
        }
        queue.end_frame();
    }
    return texts;
}

// The texts of the "mbox" frames.
inline std::vector<std::string> take_message_boxes(lock_free_fifo& queue) {
    return take_texts(queue, msg_mbox);
}

// Makes a module's plugs and storage and registers it under a fresh handle, as the graph build
// does, and adds it to the container behind the modules added before.
template <class T, class... Args>
T* add_module(KvAudioMaster& master, test_container& container, Args&&... args) {
    static std::atomic<int32_t> next_handle{20000};
    auto m = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = m.get();
    raw->master = &master;
    raw->parent = &container;
    raw->sort_order = 100000 - static_cast<int32_t>(container.modules.size());
    raw->create_plugs_from_descriptions();
    raw->create_plug_buffers();
    raw->count_audio_plugs();
    master.register_target(raw, next_handle++);
    container.add_module(std::move(m));
    return raw;
}

// The device manager over the fake MIDI system on the fake clock, each test starting with no
// reminder shown.
struct midi_system_fixture : ::testing::Test {
    midi_system_fixture() : scoped(clock) { UIoManager::forget_reminders(); }
    ~midi_system_fixture() override { UIoManager::forget_reminders(); }
    io_manager_settings settings(int32_t in, int32_t out) {
        io_manager_settings s;
        s.midi = &midi;
        s.midi_in_index = in;
        s.midi_out_index = out;
        return s;
    }
    platform::FakeClock clock;
    platform::ScopedClock scoped;
    platform::FakeMidiSystem midi;
};

// A scheduler with its device manager and a container, stepped on the test's thread: the test
// plays the engine thread. open() opens the driver; run() is the engine thread's body.
struct device_fixture {
    explicit device_fixture(test_driver::config c = {}, io_manager_settings settings = {})
        : driver(std::move(c)), master(&host) {
        auto manager = std::make_unique<UIoManager>(&master, settings);
        io = manager.get();
        master.set_io_manager(std::move(manager));
        container.master = &master;
        container.sort_order = 300000;
        master.register_target(&container, 19999);
    }
    ~device_fixture() {
        // The graph goes before the scheduler it points into.
        container.close();
        container.modules.clear();
    }
    bool open(bool inputs = true, bool outputs = true) { return io->open(&driver, "test", inputs, outputs); }
    void run() { master.run(&container); }
    template <class T, class... Args>
    T* add(Args&&... args) {
        return add_module<T>(master, container, std::forward<Args>(args)...);
    }
    std::vector<std::string> message_boxes() { return take_message_boxes(host.queue); }

    test_driver driver;
    fake_engine_host host;
    KvAudioMaster master;
    UIoManager* io = nullptr;
    test_container container;
};

} // namespace kv::test

#pragma once
// Headless engine harness for tests: a hand-built graph of test unit generators inside a minimal
// container, stepped offline through the real scheduler. Not a product feature.
//
// Everything runs on the test's thread, which plays the engine thread: between spans the test
// may look at and poke modules directly.
//
// Each step runs inside the scheduler's audio-thread scope, so the guard every test program
// carries checks the modules under test. The test modules below record what they see into
// growing lists; they lift the mark for exactly that, never for the module under test.

#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "engine/ug_generic_1_1.h"
#include "platform/framework/audio_thread.h"
#include "protocol/lock_free_fifo.h"
#include "support/engine_run.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

// The application side: the engine-to-editor queue and a count of engine callbacks. Given the
// scheduler, a callback does what the program's does: it sends the text snapshots that waited
// for room in the queue.
class fake_engine_host final : public engine_host {
  public:
    static constexpr int32_t app_handle = 1;

    int32_t get_handle() const noexcept override { return app_handle; }
    dsp_to_ui_que& queue_to_editor() noexcept override { return queue; }
    void on_engine_callback() noexcept override;

    // Reads every waiting frame's (handle, id), skipping payloads.
    std::vector<std::pair<int32_t, int32_t>> take_messages();

    dsp_to_ui_que queue;
    int callbacks = 0;
    KvAudioMaster* master = nullptr; // not owned
};

// A device manager whose loop steps the scheduler with one buffer per pass until a stop is
// requested or max_buffers have run.
class fake_io_manager final : public engine_io_manager {
  public:
    explicit fake_io_manager(int32_t buffer_samples, int32_t max_buffers)
        : buffer_(buffer_samples), max_buffers_(max_buffers) {}

    void run_loop() noexcept override;
    void stop() noexcept override { stopped = true; }
    bool has_playing_live_output() const noexcept override { return false; }
    void stop_live_output() noexcept override {}
    bool has_realtime_reference() const noexcept override { return realtime_reference; }
    int64_t get_time_base() const noexcept override { return time_base_ms; }
    int64_t get_latency() const noexcept override { return latency_ms; }
    bool paced_by_device() const noexcept override { return paced; }

    // A job for the scheduler's list (UET_IO_FUNC): records its clock, then runs on_job.
    void job() noexcept {
        const platform::audio_thread_exemption recording;
        job_times.push_back(clock);
        if (on_job) on_job();
    }
    std::function<void()> on_job;

    bool realtime_reference = false;
    bool paced = false; // plays as a sound card would, in real time
    int64_t time_base_ms = 0;
    int64_t latency_ms = 0;
    bool stopped = false;
    int32_t buffers_run = 0;
    std::vector<sample_time> job_times;

  private:
    int32_t buffer_;
    int32_t max_buffers_;
};

// A plain module with no plugs of its own, for the container's hidden outputs.
class ug_test_plain : public ug_base {
  public:
    explicit ug_test_plain(uint32_t module_flags = 0) { flags = module_flags; }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_test_plain>(flags); }
};

// The smallest engine container: owns its modules and opens them in the order they were added.
class test_container final : public ug_base, public engine_container {
  public:
    test_container();
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<test_container>(); }

    ug_base* add_module(std::unique_ptr<ug_base> m);
    void open() override;
    void close() override;

    ug_base* create_adder(int32_t datatype) override;
    ug_base* get_patch_param_setter() override;
    ug_base* get_io_mod() override;
    dsp_patch_manager* get_patch_manager() noexcept override { return nullptr; }

    // Makes adders for create_adder; unset, a second wire into a single input is refused.
    std::function<std::unique_ptr<ug_base>(int32_t datatype)> adder_factory;
    std::vector<std::unique_ptr<ug_base>> modules;

  private:
    ug_base* io_mod_ = nullptr;
    ug_base* setter_ = nullptr;
};

// What a module saw, in the order it saw it.
struct ug_trace {
    struct call {
        sample_time clock; // the module's clock when the routine ran
        int32_t pos;
        int32_t count;
        bool operator==(const call&) const = default;
    };
    struct event {
        sample_time time;
        int32_t kind;
        intptr_t a;
        int32_t plug; // destination input of a plug event, else -1
        float value;  // an audio input's sample at the event instant, or the carried float
    };
    std::vector<call> calls;
    std::vector<event> events;
    std::vector<std::pair<int32_t, int32_t>> notifications; // handle_internal_event (code, value)
};

// A source of one audio output "Out" whose samples are `level`; the test sets its state.
class ug_test_source : public ug_module<ug_test_source> {
  public:
    enum : int32_t { plug_out = 0 };
    ug_test_source();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    // Sets the level and sends the state at the source's clock.
    void drive(float new_level, state_type state);

    float level = 0.0f;
    float* out_ptr = nullptr;

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept;
};

// A module with `inputs` audio inputs "In0".. and one float parameter "Value" (plug inputs);
// records every routine call and every event, and never sleeps unless told to.
class ug_test_recorder : public ug_base {
  public:
    explicit ug_test_recorder(int32_t inputs = 1, bool midi_input = false);
    std::unique_ptr<ug_base> create_new() override {
        return std::make_unique<ug_test_recorder>(inputs_, midi_input_);
    }
    void list_plugs(InterfaceObjectArray& plugs) override;
    void handle_event(ug_event* e) noexcept override;
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    ug_trace trace;
    std::vector<state_type> input_states; // last state each input heard, by plug index
    std::vector<float*> in_ptrs;
    float value = 0.0f;
    // Samples of input 0 as read by the routine, appended in order.
    std::vector<float> heard;

  private:
    void sub_process_record(int32_t pos, int32_t count) noexcept;
    int32_t inputs_;
    bool midi_input_;
};

// A one-in-one-out module that multiplies by `gain` and records its routine calls.
class ug_test_gain : public ug_generic_1_1 {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_test_gain>(); }
    void process(int32_t pos, int32_t count) noexcept override;

    float gain = 2.0f;
    bool record = true; // off where the trace's own allocations would be in the way
    ug_trace trace;
};

// Gives a hand-made module what the graph builder gives it: its master, its plugs from their
// descriptions and their value storage.
inline void make_plugs(ug_base& m, KvAudioMaster& master) {
    m.master = &master;
    m.create_plugs_from_descriptions();
    m.create_plug_buffers();
    m.count_audio_plugs();
}

// Makes a T with its plugs and adds it to a container (an engine ug_container or a
// test_container), which owns it.
template <class T, class Container, class... Args>
T* add_with_plugs(Container& container, KvAudioMaster& master, Args&&... args) {
    auto m = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = m.get();
    make_plugs(*raw, master);
    container.add_module(std::move(m));
    return raw;
}

// Finishes a hand-built graph in a top container as a document's graph build does (I/O plugs
// bypassed, modules sorted, voices made) and attaches it to the master.
template <class Container>
void open_graph(Container& top, KvAudioMaster& master) {
    top.bypass_io_plugs();
    top.sort_modules();
    top.create_voices();
    master.attach_container(&top);
}

// The scheduler, its host and a container, ready to be filled and stepped.
class engine_harness {
  public:
    explicit engine_harness(int32_t buffer_samples = 96, float sample_rate = 44100.0f,
                            int32_t event_capacity = ug_event_pool::default_capacity);
    ~engine_harness();

    // Adds a module to the container with its plugs made, storage allocated and a handle. Each
    // module gets a lower sort order than the one added before, so modules run in the order
    // they were added (add sources first).
    template <class T, class... Args>
    T* add(Args&&... args) {
        auto m = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = m.get();
        prepare(*raw);
        container.add_module(std::move(m));
        return raw;
    }
    void prepare(ug_base& m);
    void connect(UPlug* output, UPlug* input) { connect_plugs(output, input); }

    // Starts the engine on the container as the engine thread's run does.
    void start();
    void step(int32_t samples) { master.process_span(samples); }
    // Ends the run as the engine thread's run does; the harness's end ends a run still going.
    void stop();

    fake_engine_host host;
    KvAudioMaster master;
    test_container container;

  private:
    int32_t next_handle_ = 100;
    int32_t next_sort_order_ = 100000;
    engine_run run_; // last: its end closes the container before the container goes
};

} // namespace kv::test

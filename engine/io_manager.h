#pragma once
// The device manager: one per engine run, owned by the scheduler. It opens the chosen audio driver
// and sets the engine's sample rate and block size from it; during the run it opens the MIDI
// input and output devices, starts everything, hands the engine thread to the driver's run loop,
// stamps MIDI input in samples, hands MIDI output in millisecond-timed batches to a thread that
// gives them to the system (or, when the audio driver carries MIDI itself, routes both to it),
// keeps the offsets between the system clock, the driver and the MIDI output clock, and measures
// the CPU load (or, for an offline render, the render progress). It also sees to it that at most
// one live sound input, one live sound output and one live MIDI input take part in a run.
//
// Threads:
// - open and the destructor: GUI thread, while the engine is prepared (no engine thread) or torn
//   down (the engine thread has ended). They may block and allocate.
// - run, stop, the registrations, queue_midi_out and the timed functions: the thread that runs
//   the scheduler (the engine thread, or a device's callback thread for the timed functions).
//   queue_midi_out and the meters never allocate or lock; opening and closing the MIDI devices
//   at the run's start and end do.
// - on_midi_in: the MIDI input's own thread. It reads the offset and the rate without locking and
//   writes only into the MIDI-in module's ring, whose one reader is the engine.
// - get_load, has_playing_live_output and stop_live_output: any thread (atomics).
// - add_idle_time: the thread that runs the scheduler.
//
// Timed work is kept as UET_IO_FUNC events in the scheduler's own list, always at block
// boundaries: each timed function posts itself again one interval (a whole number of engine
// blocks, at least one) later.

#include "engine/audio_driver.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "engine/uplug.h"
#include "platform/midi/midi_devices.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kv {

class KvAudioMaster;

// What the device manager needs of the module that takes the run's live sound input (the sound
// input modules' base, engine/ug_io_mod.h).
class sound_in_taker {
  public:
    // Engine thread, at the run's start after the device manager's reset. driver is not owned.
    virtual void bind_device(IO_base* driver) noexcept = 0;

  protected:
    ~sound_in_taker() = default;
};

// What it needs of a sound output (the sound output modules' base): the live one is bound to the
// driver, asked whether a stop is its business and told to stop; a timed one tells its progress.
class sound_out_taker {
  public:
    // Seconds rendered so far: 0 for a live output.
    virtual double get_time_rendered() const noexcept = 0;
    // Any thread: the engine should stop; a live output fades out first.
    virtual void stop_output() noexcept = 0;
    // Engine thread, after the driver has started. driver is not owned.
    virtual void bind_device(IO_base* driver) noexcept = 0;
    // Any thread: a live output is playing with a gain above 0, so a stop is its business.
    virtual bool is_audible() const noexcept = 0;

  protected:
    ~sound_out_taker() = default;
};

// What the device manager needs of the live MIDI input module: a ring it may append to from the
// MIDI input's thread. queue_midi raises an event earlier than the last one it took to that time.
class midi_in_receiver {
  public:
    virtual void queue_midi(const midi_event& e) noexcept = 0;
    // The most messages it may hand on in one engine block: the event pool is sized so that each
    // of them reaches every connection of the receiver (event_room). Any thread.
    virtual int32_t held_messages() const noexcept { return 0; }

  protected:
    ~midi_in_receiver() = default;
};

// A driver whose device carries MIDI through its own callback, the one that also runs the
// engine (JACK). While such a driver drives audio, the live MIDI modules are routed to it and
// the MIDI system is left alone, so no call into it happens on an audio thread.
class device_midi_driver {
  public:
    // Whether the opened device has MIDI. The thread that opened it.
    virtual bool has_device_midi() noexcept = 0;
    // Where the device's MIDI input goes, stamped in samples; null: nowhere. Engine thread,
    // while the driver is not armed.
    virtual void route_device_midi_in(midi_in_receiver* receiver) noexcept = 0;
    // A message leaving at a sample time of the span being processed. The callback thread,
    // while the scheduler runs; false when the device did not take it.
    virtual bool send_device_midi(sample_time time, int32_t midi) noexcept = 0;

  protected:
    ~device_midi_driver() = default;
};

// One batch of MIDI output handed to the system per flush. Events carry millisecond delta times;
// a full batch drops further events of its period (counted).
class MidiStreamBuffer {
  public:
    static constexpr int32_t capacity = 600;
    // The event word of a no-operation event.
    static constexpr uint32_t nop_event = 0x02000000;

    struct stream_event {
        int32_t delta_ms = 0;
        int32_t stream_id = 0;
        uint32_t event = 0; // a short message's 3 bytes (status lowest), or nop_event
    };

    // Appends a short message due at time_ms (absolute, on the output's clock); false when full.
    bool push(int64_t time_ms, uint32_t midi) noexcept;
    // Appends a no-operation event due at time_ms.
    bool push_nop(int64_t time_ms) noexcept;
    // Hands every short message to the output at its absolute time. False, with nothing more
    // sent, when the output refuses one.
    bool send(platform::MidiOutput& output) const;
    // Empties the batch; its first event's delta counts from last_time.
    void reset(int64_t last_time) noexcept;

    int32_t count() const noexcept { return count_; }
    int64_t last_time() const noexcept { return last_time_; }
    // The time of the batch's first event's predecessor, for send.
    int64_t start_time() const noexcept { return start_time_; }
    const stream_event& event(int32_t i) const noexcept { return events_[static_cast<size_t>(i)]; }
    int64_t dropped() const noexcept { return dropped_; }

  private:
    bool append(int64_t time_ms, uint32_t word) noexcept;

    int64_t start_time_ = 0;
    int64_t last_time_ = 0;
    int32_t count_ = 0;
    int64_t dropped_ = 0;
    std::array<stream_event, capacity> events_{};
};

// Hands MIDI output batches from the engine thread to a thread of its own, which gives them to
// the MIDI output, so that no call into the MIDI system happens on the engine thread. The engine
// fills the current batch and publishes it at each flush; the thread sends every published batch
// in order and keeps the output clock's lead over the program clock up to date.
//
// Threads: start and stop on the thread that opens and closes the MIDI devices (they allocate,
// start and join). current, publish, failed and clock_lead on the engine thread, which never
// allocates, locks or waits in them. error_text once failed() has been seen.
class midi_out_thread {
  public:
    // Batches that may wait for the thread, the one being filled included.
    static constexpr int32_t batches = 8;

    midi_out_thread();
    ~midi_out_thread();
    midi_out_thread(const midi_out_thread&) = delete;
    midi_out_thread& operator=(const midi_out_thread&) = delete;

    // output is not owned and outlives the thread.
    void start(platform::MidiOutput& output);
    // Sends what was published, ends the thread, then sends the batch being filled (the engine
    // has stopped queueing by now).
    void stop() noexcept;

    MidiStreamBuffer& current() noexcept {
        return ring_[static_cast<size_t>(write_.load(std::memory_order_relaxed) % batches)];
    }
    // Hands the current batch over and starts the next one where it ended. False while every
    // other batch still waits: the current one then stays and keeps filling.
    bool publish() noexcept;
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
    const std::string& error_text() const noexcept { return error_; }
    // Program clock minus output clock, in ms, as last measured by the thread.
    int64_t clock_lead() const noexcept { return clock_lead_.load(std::memory_order_relaxed); }

  private:
    void run() noexcept;
    void measure_clock() noexcept;

    platform::MidiOutput* output_ = nullptr;
    std::array<MidiStreamBuffer, batches> ring_{};
    std::atomic<int64_t> write_{0}; // batches published
    std::atomic<int64_t> read_{0};  // batches sent
    std::atomic<uint32_t> signal_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> clock_lead_{0};
    std::string error_;
    std::thread thread_;
};

// What the application chooses for every run: the MIDI system and the chosen MIDI devices (indices
// into the system's lists; -2 not chosen).
struct io_manager_settings {
    platform::MidiSystem* midi = nullptr; // not owned; null: no MIDI devices
    int32_t midi_in_index = -2;
    int32_t midi_out_index = -2;
};

class UIoManager final : public engine_io_manager,
                         public audio_driver_client,
                         private platform::MidiInCallback {
  public:
    // Reminder texts shown at most once per program run.
    static constexpr const char* midi_setup_reminder =
        "Reminder: Set up your MIDI ports ( Menu: Edit->Preferences->Audio and MIDI )";
    static constexpr const char* no_midi_input_text =
        "No MIDI Input device set up, MIDI In disabled. ( Menu: Edit->Preferences->Audio and MIDI )";

    UIoManager(KvAudioMaster* master, io_manager_settings settings);
    ~UIoManager() override;

    // GUI thread, engine prepared. The driver is not owned (the application owns the drivers);
    // null when no driver holds the chosen device. On failure the error goes to the editor as a
    // message box, the engine stop is requested, and false is returned.
    bool open(IO_base* driver, const std::string& device_id, bool inputs_wanted, bool outputs_wanted);

    // --- engine_io_manager ---
    // Starts the devices and runs the driver's loop until the engine stops.
    void run_loop() noexcept override { run(); }
    // Stops the driver and closes the MIDI devices.
    void stop() noexcept override;
    bool has_playing_live_output() const noexcept override;
    void stop_live_output() noexcept override;
    bool has_realtime_reference() const noexcept override { return realtime_reference_; }
    int64_t get_time_base() const noexcept override { return start_time_ + smoothed_driver_offset_; }
    int64_t get_latency() const noexcept override { return latency_; }
    bool paced_by_device() const noexcept override;

    // --- audio_driver_client ---
    void add_idle_time(int32_t ms) noexcept override;
    int64_t get_start_time() const noexcept override { return start_time_; }
    int64_t take_pause_ms() noexcept override { return pause_ms_.exchange(0, std::memory_order_relaxed); }

    void run() noexcept;

    // --- module registrations (engine thread, while the graph opens) ---
    void register_sound_in(sound_in_taker* module) noexcept;
    // time_limit > 0: an output rendering without the sound card (seconds); else a live output.
    // False when a live output is refused because another one has the place (the message is
    // shown and the engine stop requested); true otherwise.
    bool register_sound_out(sound_out_taker* module, float time_limit) noexcept;
    void register_midi_in(midi_in_receiver* module) noexcept;
    // A live sound output registered for the run (so something reaches the driver's
    // write_outputs); known once the graph has opened, before the driver runs. Any thread.
    bool has_live_output() const noexcept { return live_output_.load(std::memory_order_acquire) != nullptr; }
    void set_midi_out_active() noexcept;
    // The live MIDI input module of the run, null when none registered. For a driver that feeds
    // it itself (an offline render playing a file into it). Any thread.
    midi_in_receiver* get_midi_in_module() const noexcept {
        return midi_in_module_.load(std::memory_order_acquire);
    }

    // A MIDI word leaving the engine at a sample time. Engine thread.
    void queue_midi_out(sample_time time, int32_t midi) noexcept;
    // A MIDI input word stamped time_ms after the input started. MIDI input thread.
    void on_midi_in(uint32_t midi, int64_t time_ms) noexcept;

    // CPU load percent (real-time runs) or render progress percent. Any thread.
    float get_load() const noexcept { return load_.load(std::memory_order_relaxed); }
    bool is_open() const noexcept { return opened_; }
    // The run has begun (the graph is attached, so a stop requested from now on stands). Any thread.
    bool run_entered() const noexcept { return run_entered_.load(std::memory_order_acquire); }
    IO_base* get_driver() const noexcept { return driver_; }
    // MIDI output events dropped because a batch was full. Any thread.
    int64_t dropped_midi_out() const noexcept { return dropped_midi_out_.load(std::memory_order_relaxed); }

    // The timed functions (engine thread, as UET_IO_FUNC events).
    void update_timing() noexcept;
    void flush_midi_out() noexcept;
    void measure_cpu_load() noexcept;
    void measure_render_speed() noexcept;

    // Forgets that the once-per-program reminders were shown (for tests of a fresh program).
    static void forget_reminders() noexcept;

  private:
    void on_short_message(uint32_t word, int64_t time_ms) noexcept override { on_midi_in(word, time_ms); }
    void on_sysex(const uint8_t*, size_t, int64_t) noexcept override {}

    // Queues f on the scheduler's list `interval` samples from the scheduler's clock.
    void post_timed_event(int64_t interval, void (UIoManager::*f)() noexcept) noexcept;
    // A period in samples rounded down to whole engine blocks, at least one block.
    int64_t whole_blocks(int64_t samples) const noexcept;
    void reset() noexcept;
    bool start_devices() noexcept;
    bool open_midi() noexcept;
    void close_midi() noexcept;
    // style: a message-box style word (platform/framework/user_services.h); plain reports a failure.
    void message_box(std::string_view text, unsigned style = 0) noexcept;
    void message_box(std::string_view first, std::string_view second) noexcept;
    int32_t sample_rate() const noexcept;

    KvAudioMaster* scheduler_; // not owned; owns this manager
    io_manager_settings settings_;
    sound_out_taker* measured_output_ = nullptr;
    int64_t latency_ = 0;                // ms
    int64_t midi_in_start_offset_ = 0;   // ms
    int64_t stream_offset_ = 0;          // ms
    int64_t smoothed_driver_offset_ = 0; // ms
    int64_t timing_interval_ = 0;        // samples
    int64_t start_time_ = 0;             // ms of the program clock
    int64_t midi_out_offset_ = 0;        // ms
    int64_t flush_interval_ = 0;         // samples
    std::unique_ptr<platform::MidiOutput> midi_out_;
    device_midi_driver* device_midi_ = nullptr;        // the driver, while its MIDI is used
    std::unique_ptr<midi_out_thread> midi_out_thread_; // sends midi_out_'s batches
    std::atomic<int64_t> midi_in_offset_{0};           // ms; read by the MIDI input thread
    bool midi_out_active_ = false;
    bool realtime_reference_ = false;
    std::unique_ptr<platform::MidiInput> midi_in_;
    std::atomic<sound_out_taker*> live_output_{nullptr}; // read by request_stop on the GUI thread
    sound_in_taker* sound_in_ = nullptr;
    std::atomic<midi_in_receiver*> midi_in_module_{nullptr};
    float largest_time_limit_ = -1.0f;
    std::atomic<float> load_{0.0f};
    int64_t last_measurement_time_ = 0;
    std::atomic<int64_t> idle_counter_{0}; // ms
    std::atomic<int64_t> dropped_midi_out_{0};
    std::atomic<int64_t> pause_ms_{0}; // the render pause the driver takes next (ms)
    IO_base* driver_ = nullptr;        // not owned
    std::string device_id_;
    bool opened_ = false;
    std::atomic<bool> run_entered_{false};
};

} // namespace kv

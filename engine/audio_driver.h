#pragma once
// The audio driver interface: every sound device the engine can run on (an ASIO-like device, a
// PCM sound card, or no device at all) is an IO_base. The device manager opens a driver, learns
// its rate, block size, latency and channel counts, starts it, hands it the engine thread for
// its run loop and stops it; the sound-card modules move samples between their plugs and the
// device through write_outputs and read_inputs while the scheduler processes a span.
//
// Threads:
// - enumerate, open, set_latency, show_setup and the device list: GUI thread (open also runs on
//   the GUI thread while the engine is prepared). They may block and allocate.
// - start, run, stop, dispose: the engine thread (dispose also on the GUI thread when no engine
//   runs). run blocks until the scheduler's stop_requested flag is set.
// - write_outputs and read_inputs: whichever thread runs KvAudioMaster::process_span (the engine
//   thread, or a device callback thread). They never block, allocate or throw.
// - The getters may be called from any thread once open has returned.
//
// The driver reaches the scheduler it was attached to (process_span, stop_requested, "mbox")
// and, through audio_driver_client, the device manager's idle counter and run start time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class KvAudioMaster;
class IO_base;

// What a driver needs of the device manager during a run. The device manager implements it and
// hands itself to the driver with IO_base::attach_client before open.
class audio_driver_client {
  public:
    virtual ~audio_driver_client() = default;
    // Adds ms milliseconds that the driver spent waiting for the device (or, for a callback
    // driver, outside its callbacks) to the idle counter of the CPU meter. Engine thread or the
    // device's callback thread, whichever runs the engine; never blocks.
    virtual void add_idle_time(int32_t ms) noexcept = 0;
    // The system millisecond clock (platform::now_ms) when the run started; drivers measure
    // their timing offset against it. Any thread.
    virtual int64_t get_start_time() const noexcept = 0;
    // A rest the client asks an unpaced (offline) driver to take between two spans, outside the
    // engine's audio work, in ms; 0 when none. Taking it clears it. The driver's thread.
    virtual int64_t take_pause_ms() noexcept { return 0; }
};

// One device of a driver, as the settings dialog lists it. The id is what is stored as the
// chosen device and passed to IO_base::open; it is stable across runs.
class IO_output_info {
  public:
    IO_output_info(std::string name, std::string id, IO_base* driver)
        : name_(std::move(name)), id_(std::move(id)), driver_(driver) {}
    virtual const std::string& get_name() const noexcept { return name_; }
    virtual const std::string& get_id() const noexcept { return id_; }
    virtual ~IO_output_info() = default;
    // The driver that lists this device (not owned).
    IO_base* get_driver() const noexcept { return driver_; }

  private:
    std::string name_;
    std::string id_;
    IO_base* driver_;
};

class IO_base {
  public:
    IO_base();
    IO_base(const IO_base&) = delete;
    IO_base& operator=(const IO_base&) = delete;

    // Releases the device and the device list.
    virtual ~IO_base();
    // Opens the device for the given directions (the patch's sound-input and sound-output
    // needs). On failure returns false and leaves a text in get_error_text().
    virtual bool open(const std::string& device_id, bool inputs_wanted, bool outputs_wanted);
    // Appends one IO_output_info per device (add_device) and sets the enumerated flag.
    virtual void enumerate() = 0;
    // Hz, after a successful open.
    virtual int32_t get_sample_rate() = 0;
    // Samples per call of KvAudioMaster::process_span; at least 1 after a successful open.
    virtual int32_t get_block_size() = 0;
    // Output latency in milliseconds.
    virtual int32_t get_latency() = 0;
    // Chooses the latency (ms) for the next open.
    virtual void set_latency(int32_t ms);
    // The rate the device itself is set to, for the settings dialog; 0 when not known.
    virtual int32_t get_driver_sample_rate();
    // Stores the scheduler (not owned) before open; null detaches.
    virtual void attach_master(KvAudioMaster* master);
    // Engine thread: drives KvAudioMaster::process_span until the scheduler's stop_requested
    // flag is set, then returns.
    virtual void run();
    // True when processing is paced by the device or a clock; false selects the render-progress
    // meter.
    virtual bool is_real_time();
    // True when run itself processes the blocks; false when the device's own thread does, and
    // run only watches for the end.
    virtual bool runs_engine_in_run();
    // Shows the device's own setup panel, where it has one.
    virtual void show_setup();
    // Whether show_setup shows anything: none of our drivers has a panel of its own (a JACK
    // server is set up with its own tools), so the settings dialog greys its button.
    virtual bool has_setup() { return false; }
    // True when the device sets the rate and buffer size (the settings dialog then disables its
    // latency and rate controls).
    virtual bool is_asio();
    virtual int32_t output_channel_count();
    virtual int32_t input_channel_count();
    // Stops the device (after run has returned).
    virtual void stop();
    // Releases the buffers and closes the device.
    virtual void dispose();
    // Starts the device after open and returns when it is ready to process. False, with a text
    // in get_error_text(), when the device did not start within its bound.
    virtual bool start();
    // Milliseconds between the system clock and the device's sample clock.
    virtual int32_t get_timing_offset();
    // Writes count samples of each buffer of the null-terminated list to the device's output
    // channels in order (buffer i to output i); channels beyond the list are left as they are.
    virtual void write_outputs(int32_t count, const float* const* channels) noexcept;
    // Fills count samples of each buffer of the null-terminated list from the device's inputs in
    // order (input i to buffer i).
    virtual void read_inputs(int32_t count, float* const* channels) noexcept;

    // --- not part of the virtual interface ---
    // The device manager of the coming run (not owned); null runs without idle accounting.
    void attach_client(audio_driver_client* client) noexcept { client_ = client; }
    audio_driver_client* get_client() const noexcept { return client_; }
    KvAudioMaster* get_master() const noexcept { return master_; }
    // The whole samples per second the attached engine asks for (a new engine's default when
    // none is attached); drivers that cannot choose their rate report their own instead.
    int32_t requested_sample_rate() const noexcept;
    // The last error; empty when the last open succeeded.
    const std::string& get_error_text() const noexcept { return error_text_; }
    // Set by the device manager once everything of the run's start is bound (the live output
    // module included) and cleared by open: a driver whose device calls back before then plays
    // silence instead of processing. Any thread.
    void set_armed(bool armed) noexcept { armed_.store(armed, std::memory_order_release); }
    bool is_armed() const noexcept { return armed_.load(std::memory_order_acquire); }

    bool is_enumerated() const noexcept { return enumerated_; }
    const std::vector<std::unique_ptr<IO_output_info>>& devices() const noexcept { return devices_; }
    // The listed device with this id, or null.
    const IO_output_info* find_device(std::string_view id) const noexcept;

  protected:
    void add_device(std::string name, std::string id);
    void set_enumerated() noexcept { enumerated_ = true; }
    void set_error_text(std::string_view text) { error_text_.assign(text); }
    // The same for the run (engine or callback thread): cut to the capacity reserved at
    // construction, so that it never allocates.
    void set_run_error_text(std::string_view text) noexcept;
    // Adds waited milliseconds to the client's idle counter, when there is a client.
    void add_idle_time(int64_t ms) noexcept;

  private:
    std::string error_text_;
    std::vector<std::unique_ptr<IO_output_info>> devices_;
    bool enumerated_ = false;
    KvAudioMaster* master_ = nullptr;
    audio_driver_client* client_ = nullptr;
    std::atomic<bool> armed_{false};
};

// Walks one driver's device list; First enumerates the driver when it has not been yet.
class it_IO_output_info {
  public:
    explicit it_IO_output_info(IO_base& driver) noexcept : driver_(driver) {}
    void First();
    void Next() noexcept { ++index_; }
    bool IsDone() const noexcept { return index_ >= driver_.devices().size(); }
    IO_output_info* CurrentItem() const noexcept { return driver_.devices()[index_].get(); }

  private:
    IO_base& driver_;
    size_t index_ = 0;
};

// Conversions between the engine's float samples (nominally -1 .. 1) and the integer device
// formats, least significant byte first. Rounding is to nearest, ties to even; values beyond
// full scale saturate. count samples from src to dst; the buffers do not overlap.
void convert_float_to_int16(const float* src, void* dst, int32_t count) noexcept;
void convert_float_to_int24(const float* src, void* dst, int32_t count) noexcept; // 3 bytes each
void convert_float_to_int32(const float* src, void* dst, int32_t count) noexcept;
void convert_int16_to_float(const void* src, float* dst, int32_t count) noexcept;
void convert_int24_to_float(const void* src, float* dst, int32_t count) noexcept;
void convert_int32_to_float(const void* src, float* dst, int32_t count) noexcept;

} // namespace kv

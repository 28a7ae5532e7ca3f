#pragma once
// The engine's connection to the sound card: "Sound In" puts the device's input channels on up
// to 12 audio outputs, "Sound Out" sends up to 12 audio inputs to the device's output channels.
// Both work through the driver of the run, which the device manager binds to them when the run
// starts. The output fades in and out over 2 ms, and it decides when a requested engine stop
// takes effect: after its fade-out it keeps writing silence for about 2.3 device latencies and
// only then asks the scheduler to end the driver loop.
//
// The bases are shared with the wave-file modules, which take the same places in the device
// manager (an output with a time limit renders without the sound card).
//
// Threads: everything runs on the thread that runs the scheduler, except stop_output and
// is_audible, which the GUI reaches through KvAudioMaster::request_stop (atomics only).

#include "engine/ug_base.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kv {

class IO_base;
class UIoManager;

class ug_soundcard_in_base : public ug_base {
  public:
    // Engine thread, at the run's start after the device manager's reset. driver is not owned.
    virtual void bind_device(IO_base* driver) noexcept = 0;
};

class ug_soundcard_out_base : public ug_base {
  public:
    // Seconds rendered so far: 0 for a live output.
    virtual double get_time_rendered() const noexcept { return 0.0; }
    // Any thread: the engine should stop; a live output fades out first.
    virtual void stop_output() noexcept {}
    // Engine thread, after the driver has started. driver is not owned.
    virtual void bind_device(IO_base* /*driver*/) noexcept {}
    // Any thread: a live output is playing with a gain above 0, so a stop is its business.
    bool is_audible() const noexcept { return audible_.load(std::memory_order_acquire); }

  protected:
    std::atomic<bool> audible_{false};
};

class ug_soundcard_in final : public ug_soundcard_in_base {
  public:
    static constexpr int32_t max_channels = 12;

    ug_soundcard_in();
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_soundcard_in>(); }
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void bind_device(IO_base* driver) noexcept override;

    int32_t channel_count() const noexcept { return channel_count_; }

  private:
    void process(int32_t pos, int32_t count) noexcept;

    float* out_ptrs_[max_channels] = {};
    float* channels_[max_channels + 1] = {}; // null-terminated
    IO_base* driver_ = nullptr;              // not owned
    int32_t channel_count_ = 0;
};

class ug_soundcard_out final : public ug_soundcard_out_base {
  public:
    static constexpr int32_t max_channels = 12;
    // Samples faded per call of the driver's write.
    static constexpr int32_t fade_piece = 40;

    ug_soundcard_out();
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_soundcard_out>(); }
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void bind_device(IO_base* driver) noexcept override;
    void stop_output() noexcept override;

    int32_t channel_count() const noexcept { return channel_count_; }
    float gain() const noexcept { return gain_; }
    float gain_step() const noexcept { return gain_step_; }
    int32_t silence_countdown() const noexcept { return silence_countdown_; }

  private:
    // The plain routine (gain 1) and the fading routine.
    void process(int32_t pos, int32_t count) noexcept;
    void process_ramped(int32_t pos, int32_t count) noexcept;
    void write_ramped(int32_t pos, int32_t count) noexcept;
    // Starts the fade-out when the GUI asked for a stop since the last call; true when it did.
    bool take_stop_request() noexcept;
    const float* input(int32_t channel) const noexcept;

    float gain_ = 0.0f;
    float gain_step_ = 0.0f;
    int32_t silence_countdown_ = 0; // samples of silence still to write after the fade-out
    bool fading_out_ = false;
    std::atomic<bool> stop_wanted_{false};
    const float* channels_[max_channels + 1] = {}; // null-terminated
    IO_base* driver_ = nullptr;                    // not owned
    UIoManager* io_manager_ = nullptr;             // not owned; set when registered as live
    float* in_ptrs_[max_channels] = {};
    int16_t channel_count_ = 0;
    // Silence for inputs without a source.
    std::unique_ptr<USampBlock> silence_;
};

} // namespace kv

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

#include "engine/io_manager.h"
#include "engine/ug_base.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kv {

// The device manager of the run the module's scheduler drives; null when the run has none (an
// offline harness).
UIoManager* io_manager_of(KvAudioMaster* master) noexcept;

// A module that takes the run's live sound input. The device manager binds at most one of them
// to the driver at the run's start; the reading is shared here.
class ug_soundcard_in_base : public ug_base, public sound_in_taker {
  public:
    static constexpr int32_t max_channels = 12;

    // Device channels read each block (0 to max_channels).
    int32_t channel_count() const noexcept { return channel_count_; }

  protected:
    // Offers the module as the run's sound input; a second one is refused by the device manager,
    // which shows its own message, and then stays unbound.
    void register_sound_in() noexcept;
    // Keeps the driver and takes the first `wanted` of its input channels, as many as it has.
    void take_device_inputs(IO_base* driver, int32_t wanted) noexcept;
    // The driver's read of count samples into outputs[i] + pos for each channel taken.
    void read_device(float* const* outputs, int32_t pos, int32_t count) noexcept;

    int32_t channel_count_ = 0;

  private:
    float* device_channels_[max_channels + 1] = {}; // null-terminated
    IO_base* driver_ = nullptr;                     // not owned
};

// A module that takes the run's live sound output, or renders without the sound card for a time
// limit. A live output fades in over 2 ms from its binding and out over 2 ms when the engine is
// to stop; the fade and the silent tail after it are shared here.
class ug_soundcard_out_base : public ug_base, public sound_out_taker {
  public:
    static constexpr int32_t max_channels = 12;
    // Samples faded per call of the driver's write.
    static constexpr int32_t fade_piece = 40;

    // sound_out_taker: a live output renders nothing, and the module waits for its binding and
    // its stop.
    double get_time_rendered() const noexcept override { return 0.0; }
    void stop_output() noexcept override {}
    void bind_device(IO_base* /*driver*/) noexcept override {}
    bool is_audible() const noexcept final { return audible_.load(std::memory_order_acquire); }

    // Any thread: samples that were NaN or infinite and went to the device or file as silence.
    int64_t nonfinite_samples() const noexcept { return nonfinite_.load(std::memory_order_relaxed); }

    float gain() const noexcept { return gain_; }
    float gain_step() const noexcept { return gain_step_; }
    int32_t silence_countdown() const noexcept { return silence_countdown_; }

  protected:
    // The gain change per sample of a 2 ms fade at the engine's rate.
    float fade_step() const noexcept;
    // Offers the module as the run's live output. False when another output has that place: the
    // device manager then shows its message and asks the engine to stop. True without a manager.
    bool register_live_output() noexcept;
    // Offers an output that renders without the sound card for limit seconds (above 0), so that
    // the load meter can show its progress.
    void register_timed_output(double limit) noexcept;
    // Silence written after a fade-out before the stop takes effect: about 2.3 device latencies,
    // in samples.
    int32_t stop_tail_samples() const noexcept;
    // Any thread: records a stop for the engine thread, which starts the fade at its next block
    // (the routine it runs is never rewritten from outside).
    void want_stop() noexcept { stop_wanted_.store(true, std::memory_order_release); }
    // Engine thread: true once per stop asked for since the last call.
    bool take_stop_wanted() noexcept { return stop_wanted_.exchange(false, std::memory_order_acq_rel); }

    // The driver's write of count samples of inputs[c] + pos for each of the first n channels.
    void write_plain(const float* const* inputs, int32_t n, int32_t pos, int32_t count) noexcept;
    // The same through the gain ramp: from the stored gain, each sample is scaled, then the gain
    // moves by the step, held within 0..1; written in pieces of fade_piece samples.
    void write_ramped(const float* const* inputs, int32_t n, int32_t pos, int32_t count) noexcept;
    // Whether every sample of the n channels' blocks at pos is a finite number; one pass that
    // vectorises, made once a block.
    static bool all_finite(const float* const* inputs, int32_t n, int32_t pos, int32_t count) noexcept;
    // Copies count (at most fade_piece) samples of a channel into its scratch, a NaN or infinity
    // replaced by silence and counted; the scratch. The copy stays valid until the next call for
    // that channel.
    const float* finite_copy(int32_t channel, const float* in, int32_t count) noexcept;
    // Adds to the count of non-finite samples. A live output says so once, when the first arrives;
    // a file writer reports its count when it closes.
    void count_nonfinite(int64_t n) noexcept;
    // Follows the ramp after a ramped block of count samples: true when the gain is exactly 1
    // (plain writing may take over). At gain 0 the output is silent: the tail counts down and the
    // engine is asked to stop once it has passed.
    bool follow_ramp(int32_t count) noexcept;

    float gain_ = 0.0f;
    float gain_step_ = 0.0f;
    int32_t silence_countdown_ = 0;    // samples of silence still to write after the fade-out
    IO_base* driver_ = nullptr;        // not owned
    UIoManager* io_manager_ = nullptr; // not owned; set when registered
    std::atomic<bool> audible_{false};
    // Whether the non-finite count is told when it first rises (a live output) or at close.
    bool tell_nonfinite_at_once_ = true;

  private:
    std::atomic<int64_t> nonfinite_{0};
    std::atomic<bool> stop_wanted_{false};
    const float* device_channels_[max_channels + 1] = {}; // null-terminated
    // Faded samples of every channel for one piece. The output's own: outputs of engines that run
    // on threads of their own (instances of an exported plug-in) fade at the same time.
    alignas(16) float fade_scratch_[max_channels][fade_piece] = {};
};

class ug_soundcard_in final : public ug_module<ug_soundcard_in, ug_soundcard_in_base> {
  public:
    ug_soundcard_in();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void bind_device(IO_base* driver) noexcept override;

  private:
    void process(int32_t pos, int32_t count) noexcept;

    float* out_ptrs_[max_channels] = {};
};

class ug_soundcard_out final : public ug_module<ug_soundcard_out, ug_soundcard_out_base> {
  public:
    ug_soundcard_out();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void bind_device(IO_base* driver) noexcept override;
    void stop_output() noexcept override;

    int32_t channel_count() const noexcept { return channel_count_; }

  private:
    // The plain routine (gain 1) and the fading routine.
    void process(int32_t pos, int32_t count) noexcept;
    void process_ramped(int32_t pos, int32_t count) noexcept;
    // Starts the fade-out when the GUI asked for a stop since the last call; true when it did.
    bool take_stop_request() noexcept;
    // The block of each channel: its input, or silence for one without a source.
    void gather_inputs(const float** inputs) const noexcept;

    bool fading_out_ = false;
    float* in_ptrs_[max_channels] = {};
    int16_t channel_count_ = 0;
    // Silence for inputs without a source.
    std::unique_ptr<USampBlock> silence_;
};

} // namespace kv

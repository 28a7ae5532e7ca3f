#pragma once
// Three small modules that watch signals:
// - the scope's engine half: two inputs for the display its editor draws; it processes nothing;
// - the volt meter: a running DC average or mean square of its input, published a few times a
//   second for its editor (which shows volts, the square root in AC RMS mode), sleeping once its
//   input has stopped and the reading has settled;
// - the voice monitor, which the voice list puts into every voice of a polyphonic container: once
//   the voice's note is released and every output leaving the voice has stopped streaming, it
//   asks the voice's note source to suspend the voice, so that a silent voice costs nothing.
//
// Threads: construction and plug lists at build time; open on the engine start; processing and
// events on the engine thread without allocating. The volt meter's published value and the
// engine's "Disable Voice Suspend" debug value are read and written across threads as atomics.

#include "modules/sound/adder.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kv {

class Voice;

class ug_scope : public ug_module<ug_scope> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_a = 0, plug_signal_b };
    void list_plugs(InterfaceObjectArray& plugs) override;
};

class ug_volt_meter : public ug_module<ug_volt_meter> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_mode, plug_update_rate, plug_midi_in, plug_midi_out };
    ug_volt_meter();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    // Editor thread: the value to show (1.0 = 10 V; mean square in AC RMS mode); -1 until the
    // first reading.
    float published() const noexcept { return published_.load(std::memory_order_relaxed); }
    float running() const noexcept { return running_; }
    int16_t get_mode() const noexcept { return mode_; }

  private:
    void select_sub_process() noexcept;
    void restart() noexcept;
    void sub_process_dc(int32_t pos, int32_t count) noexcept;
    void sub_process_rms(int32_t pos, int32_t count) noexcept;
    void update_timer() noexcept;
    int32_t rate_per_second() noexcept;

    std::atomic<float> published_{-1.0f};
    int16_t mode_ = 0;
    int16_t update_rate_ = 0;
    bool input_still_ = false;
    bool timer_running_ = false;
    float running_ = 0.0f;
    process_func chosen_ = nullptr;
    float* input_ = nullptr;
};

class ug_voice_monitor : public ug_module<ug_voice_monitor, ug_adder> {
  public:
    void open() override;
    void handle_event(ug_event* e) noexcept override;
    void process_block(int32_t count) noexcept override;
    void set_polyphonic() noexcept { ug_base::set_polyphonic(true); }

    bool is_busy() const noexcept { return busy_ != 0; }

  private:
    void check_inputs() noexcept;

    Voice* voice_ = nullptr; // not owned: the voice this monitor sits in
    int32_t countdown_ = 0;
    int32_t busy_ = 0;
};

} // namespace kv

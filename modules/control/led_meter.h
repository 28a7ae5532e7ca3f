#pragma once
// Two display modules that hand one number to their panel widget. The LED lights when its input
// rises above a threshold at any sample of a window of a sixth of a second; the peak meter follows
// the highest sample of each window on a decibel or linear scale and falls by at most 20 per
// window. Neither has an output: a timed check publishes the display value and asks the editor to
// refresh when it changes; the timer runs while the input streams or the reading moves.
//
// Threads: the display value is written on the engine thread and read by the editor on the GUI
// thread after a refresh request. Everything else runs on the engine thread (open when the engine
// starts) without allocating.

#include "engine/ug_base.h"
#include "engine/uplug.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kv {

class ug_led : public ug_module<ug_led> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_threshold, plug_appearance, plug_midi_in, plug_midi_out };
    // Mode 0 the LED, 1 the peak meter.
    explicit ug_led(int16_t mode = 0);
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void sub_process_threshold(int32_t pos, int32_t count) noexcept;
    void sub_process_peak(int32_t pos, int32_t count) noexcept;
    void check_led() noexcept;
    void check_peak() noexcept;

    // LED: 0 or 100; peak meter: the reading (decibel scale or percent of 10 V).
    float display_value() const noexcept { return display_.load(std::memory_order_relaxed); }
    bool timer_running() const noexcept { return timer_running_; }
    int32_t check_period() const noexcept { return check_period_; }

  protected:
    using check_func = void (ug_led::*)() noexcept;

    void choose_routines() noexcept;
    void run_check() noexcept;

    std::atomic<float> display_{0.0f};
    int16_t mode_;
    int16_t response_ = 0; // peak meter: 0 decibel, 1 linear
    float* input_ = nullptr;
    bool stop_ = false;
    bool timer_running_ = false;
    float level_ = 0.0f;
    process_func measure_ = nullptr;
    check_func check_ = nullptr;
    int32_t check_period_ = 0;
    float* threshold_ = nullptr;
    int16_t appearance_ = 0;
    midi_input midi_in_;
    midi_output midi_out_;
};

class ug_peak_meter final : public ug_module<ug_peak_meter, ug_led> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_response, plug_midi_in, plug_midi_out };
    ug_peak_meter() : ug_module(1) {}
    void list_plugs(InterfaceObjectArray& plugs) override;
};

} // namespace kv

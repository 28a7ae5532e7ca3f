#pragma once
// Modules with a little memory: the monostable (a rising logic edge starts a 5 V pulse of a set
// length; 10 V = 1 s), sample and hold (the "Audio" input taken when "Hold" rises above 0 V) and
// the peak follower (the input's magnitude followed with rise and fall time constants; 1 V = 1 ms).
//
// Threads: construction and plug lists at build time; the rest on the engine thread, never
// allocating, locking or throwing.

#include "engine/ug_base.h"

#include <memory>

namespace kv {

// Not retriggerable: edges during a pulse only update the input level. A pulse longer than a
// block is ended by a queued event, so the module can sleep through it.
class ug_monostable final : public ug_module<ug_monostable> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_pulse_length, plug_signal_out };
    ug_monostable();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    // Writes runs of the output value between input crossings and the pulse end.
    void process(int32_t pos, int32_t count) noexcept;
    // Hysteresis on the input at the module's time; a rise with no pulse running starts one.
    void check_trigger() noexcept;
    void end_pulse() noexcept;

    bool pulsing() const noexcept { return output_value_ != 0.0f; }
    sample_time pulse_end() const noexcept { return pulse_end_; }

  private:
    static constexpr float falls_below = 1.0f / 6.0f; // the thresholds of hysteresis_gate
    static constexpr float rises_above = 1.0f / 3.0f;
    // The queued end of a long pulse; a pulse that has already ended (or a newer one) is left alone.
    void end_pulse_if_due() noexcept;

    float* in_ = nullptr;
    float* out_ = nullptr;
    bool level_ = false;
    float output_value_ = 0.0f;          // 0.5 (5 V) during a pulse
    sample_time pulse_end_ = never_time; // first sample after the pulse
    state_type input_state_ = ST_STOP;
};

// Armed, a sample with "Hold" above 0 V takes the "Audio" sample; "Hold" at or below 0 V arms
// it again. The output's stream state follows "Hold" alone.
class ug_sample_hold final : public ug_module<ug_sample_hold> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_audio = 0, plug_hold, plug_output };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void process(int32_t pos, int32_t count) noexcept;
    void sub_process_static(int32_t pos, int32_t count) noexcept;

    float held_value() const noexcept { return held_; }

  private:
    float* audio_ = nullptr;
    float* hold_ = nullptr;
    float* out_ = nullptr;
    bool armed_ = true;
    float held_ = 0.0f;
};

// The output streams from open on and the module never sleeps: the level keeps decaying.
class ug_peak_det final : public ug_module<ug_peak_det> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_attack, plug_decay, plug_signal_out };
    ug_peak_det();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void process_fixed_rates(int32_t pos, int32_t count) noexcept;
    void process_varying_rates(int32_t pos, int32_t count) noexcept;

    // The per-sample factor of a time input t (sample units; 0.1 = 1 V = 1 ms).
    float coefficient(float t) const noexcept;
    float level() const noexcept { return level_; }

  private:
    float level_ = 0.0f;
    float* in_ = nullptr;
    float* attack_in_ = nullptr;
    float* decay_in_ = nullptr;
    float* out_ = nullptr;
    float attack_ = 0.0f;
    float decay_ = 0.0f;
};

} // namespace kv

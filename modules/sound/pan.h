#pragma once
// The pan (a mono signal placed between two outputs, with a volume) and the cross-fade (two
// inputs mixed into one), sharing one fade-law engine. A control from -5 V to +5 V moves the
// balance b = 0.5 - p (clamped to 0..1); the laws give the two gains b and 1 - b (Equal
// Intensity), or T(b) and T(1 - b) from the shared "equal power" table (square root) or "sine"
// table (a quarter sine), both of which keep the summed power at 1.
//
// Threads: the law tables are filled once by the first user (call_once) and read without locks
// afterwards; everything else runs on the engine thread, never allocating, locking or throwing.

#include "engine/signal_utils.h"
#include "engine/ug_base.h"

#include <memory>

namespace kv {

enum fade_law : int16_t { fade_equal_intensity = 0, fade_equal_power = 1, fade_sine = 2 };

const Uwavetable& pan_equal_power_table();
const Uwavetable& pan_sine_table();

// The balance of a control value p (sample units): 0.5 - p within 0..1; NaN gives 0.
float pan_balance(float p) noexcept;
// The pan's volume gain: the VCA's Decibel law (10 V unity, 0 V silence).
float pan_volume_gain(float v) noexcept;

class ug_pan : public ug_module<ug_pan> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_input = 0, plug_pan, plug_left_out, plug_right_out, plug_volume, plug_fade_law };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    bool has_marked_input() override;

    void sub_process_gains(int32_t pos, int32_t count) noexcept;
    void sub_process_balance_linear(int32_t pos, int32_t count) noexcept;
    void sub_process_balance_table(int32_t pos, int32_t count) noexcept;
    void sub_process_static(int32_t pos, int32_t count) noexcept;

    // The first and second gain of a balance by the current law.
    void law_gains(float b, float& first, float& second) const noexcept;

    int16_t law = fade_equal_power;
    float left_gain = 0.0f;  // also the cross-fade's first gain (Input B)
    float right_gain = 0.0f; // also the cross-fade's second gain (Input A)

  protected:
    void select_table() noexcept;

    const ULookup* table_ = nullptr; // null for Equal Intensity
    float* in_ = nullptr;
    float* pan_ = nullptr;
    float* left_ = nullptr;
    float* right_ = nullptr;
    float* volume_ = nullptr;
};

class ug_cross_fade final : public ug_module<ug_cross_fade, ug_pan> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_input_a = 0, plug_input_b, plug_mix, plug_signal_out, plug_fade_law };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void sub_process_mix_gains(int32_t pos, int32_t count) noexcept;
    void sub_process_mix_linear(int32_t pos, int32_t count) noexcept;
    void sub_process_mix_table(int32_t pos, int32_t count) noexcept;
    void sub_process_mix_static(int32_t pos, int32_t count) noexcept;

  private:
    float* b_ = nullptr;
};

} // namespace kv

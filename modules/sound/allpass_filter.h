#pragma once
// The two-pole all-pass filter: unit gain at every frequency, the phase turning around a
// voltage-controlled frequency (1 V per octave, or 1 V per kHz) over a width set by the
// Resonance input; the building block of phasers. A filter whose input has stopped changing
// settles, holds its output for one block and sleeps.
//
// Threads: construction and plug lists at build time, open before the first block (it may build
// the shared tables); the rest on the engine thread, never allocating, locking or throwing.

#include "engine/ug_base.h"
#include "modules/sound/filter_tables.h"

#include <memory>

namespace kv {

class ug_filter_allpass final : public ug_module<ug_filter_allpass> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal = 0, plug_pitch = 1, plug_resonance = 2, plug_out = 3, plug_freq_scale = 4 };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    template <bool PerSample>
    void sub_process_filter(int32_t pos, int32_t count) noexcept;
    void sub_process_settled(int32_t pos, int32_t count) noexcept;
    void settle_check() noexcept;

    // b1 and b2 for a pitch and a resonance sample.
    void coefficients_of(float pitch, float res, float& b1_out, float& b2_out) const noexcept;

    float s1 = 0.0f;
    float s2 = 0.0f;
    // Poles at the lowest frequency until the first pitch arrives: finite and stable.
    float b1 = 2.0f;
    float b2 = 1.0f;
    int16_t freq_scale = 0;
    bool settled = true;

  private:
    float held_ = 0.0f; // the output while settled
    const filter_table* table_a_ = nullptr;
    const filter_table* table_b_ = nullptr;
    float* in_ = nullptr;
    float* pitch_ = nullptr;
    float* resonance_ = nullptr;
    float* out_ = nullptr;
};

} // namespace kv

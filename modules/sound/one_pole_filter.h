#pragma once
// The one-pole filters: one 6 dB per octave smoothing recursion whose output is the smoothed
// signal ("1 Pole LP") or the input minus it ("1 Pole HP"). The cutoff follows a pitch voltage
// (1 V per octave through a shared pole table, or 1 V per kHz); a filter whose input has stopped
// changing settles, holds its output for one block and sleeps.
//
// Threads: construction and plug lists at build time, open before the first block (it may build
// the shared table); the rest on the engine thread, never allocating, locking or throwing.

#include "engine/ug_base.h"
#include "modules/sound/filter_tables.h"

#include <memory>

namespace kv {

class ug_filter_1pole : public ug_module<ug_filter_1pole> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal = 0, plug_pitch = 1, plug_out = 2, plug_freq_scale = 3 };
    ug_filter_1pole() noexcept;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    template <bool LowPass, bool Streaming>
    void sub_process_filter(int32_t pos, int32_t count) noexcept;
    void sub_process_settled(int32_t pos, int32_t count) noexcept;
    void settle_check() noexcept;
    void preset_to_input() noexcept;

    // The pole coefficient of a pitch sample.
    float coefficient_of(float pitch) const noexcept;

    int16_t freq_scale = 0;
    bool low_pass = true;
    float y = 0.0f;
    float a = 0.0f;
    bool settled = true;

  protected:
    explicit ug_filter_1pole(bool is_low_pass) noexcept;

  private:
    void choose_routine() noexcept;

    const filter_table* pole_table_ = nullptr;
    float* in_ = nullptr;
    float* pitch_ = nullptr;
    float* out_ = nullptr;
};

class ug_filter_1pole_hp final : public ug_module<ug_filter_1pole_hp, ug_filter_1pole> {
  public:
    ug_filter_1pole_hp() noexcept;
};

} // namespace kv

#pragma once
// The phase-distortion oscillator: one cycle of a cosine read through a piecewise-linear phase
// curve whose breakpoints move with the modulation depth, bending the cosine into saw, square,
// pulse, double-sine and saw-pulse shapes; the resonant waves play a cosine at 1 to 10.7 times
// the pitch under a window that restarts every cycle. Wave1 and Wave2 alternate cycle by cycle,
// and a slow high-pass (near 7 Hz) takes out the DC the shapes carry.
//
// Threads: construction and plug lists at build time; open and everything after on the engine
// thread. Processing never allocates, locks or throws.

#include "engine/ug_base.h"
#include "modules/sound/oscillator.h"

#include <cstdint>
#include <memory>

namespace kv {

class ug_oscillator_pd : public ug_module<ug_oscillator_pd> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_pitch = 0,
        plug_modulation_depth,
        plug_audio_out,
        plug_wave1,
        plug_wave2,
        plug_freq_scale
    };
    enum : int32_t {
        w_none = -1,
        w_saw,
        w_square,
        w_pulse,
        w_dbl_sine,
        w_saw_pulse,
        w_reso1,
        w_reso2,
        w_reso3
    };
    // One point of a phase curve: its place in the cycle at depth 0 (x), the distorted phase in
    // cycles (y), and for shaped waves how far x moves per unit of depth, for resonant waves
    // the window's value at x.
    struct breakpoint {
        float x;
        float y;
        float d;
    };
    static constexpr int32_t max_breakpoints = 18;

    ug_oscillator_pd();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    // The oscillator's conversion, then whether the pitch lies above the cosine table's reach.
    uint32_t pitch_to_increment(float pitch) noexcept;
    void build_breakpoints() noexcept;
    void choose_sub_process() noexcept;

    bool is_above_range() const noexcept { return above_range_; }
    float dc_state() const noexcept { return dc_state_; }

  private:
    template <bool PitchRuns>
    void sub_process_wave(int32_t pos, int32_t count) noexcept;
    void sub_process_silent(int32_t pos, int32_t count) noexcept;
    int32_t slot_end(int32_t slot) const noexcept;

    // Plug values and buffers.
    int16_t freq_scale_ = 0;
    int16_t wave1_ = 0;
    int16_t wave2_ = 0;
    float* pitch_ = nullptr;
    float* depth_ = nullptr;
    float* out_ = nullptr;

    uint32_t phase_ = 0;
    uint32_t increment_ = 0;
    bool above_range_ = false;
    float dc_state_ = 0.0f;
    float dc_coefficient_ = 0.0f;
    breakpoint points_[max_breakpoints] = {};
    int32_t point_count_ = 0;
    int32_t slot_starts_[3] = {};
    bool resonant_[2] = {};
    int32_t current_slot_ = 0;
    int32_t current_point_ = 0;
    const float* table_ = nullptr;
    uint32_t table_top_ = 0;
    const osc_pitch_lookup* pitch_lookup_ = nullptr;
};

} // namespace kv

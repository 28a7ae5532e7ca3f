#pragma once
// The state-variable filter: a two-pole recursion with simultaneous low-pass, high-pass,
// band-pass and band-reject outputs, its cutoff following a pitch voltage (1 V per octave, or
// 1 V per kHz) and its damping a resonance input. Cutoff and resonance limit come from shared
// tables; routines that write only the wired output run when just the low pass or just the high
// pass is used; a filter whose input has stopped changing settles, holds its outputs for one
// block and sleeps. The low-pass filters of a polyphonic patch's voices run their fixed-cutoff
// blocks side by side in lanes, each to the same bits as alone.
//
// Threads: construction and plug lists at build time, open before the first block (it may build
// the shared tables); the rest on the engine thread, never allocating, locking or throwing.

#include "engine/ug_base.h"
#include "modules/sound/filter_tables.h"
#include "modules/sound/vector_isa.h"

#include <memory>

namespace kv {

// The low-pass recursion of n filters side by side (n at most lane_group::max_lanes), built for
// one instruction set (the baseline where the processor lacks it), without the denormal flush:
// filter k reads in[k][0 .. count), writes out[k], starts from f[k], q[k], band[k], low[k], and
// counts[k] tells whether its block counts (no band state came near the flush, no NaN); only then
// are its band and low states updated. Every version gives the same bits; the filters use the
// best one.
void svf_low_lanes(vector_isa isa, const float* const* in, float* const* out, int32_t n, int32_t count,
                   const float* f, const float* q, float* band, float* low, bool* counts) noexcept;

class ug_filter_sv final : public ug_module<ug_filter_sv> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_signal = 0,
        plug_pitch = 1,
        plug_resonance = 2,
        plug_low = 3,
        plug_high = 4,
        plug_band = 5,
        plug_reject = 6,
        plug_freq_scale = 7
    };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    lane_routine_table lane_routines() const noexcept override;

    void sub_process_all(int32_t pos, int32_t count) noexcept;
    void sub_process_lp_streaming(int32_t pos, int32_t count) noexcept;
    void sub_process_lp_static(int32_t pos, int32_t count) noexcept;
    void sub_process_hp_static(int32_t pos, int32_t count) noexcept;
    void sub_process_settled(int32_t pos, int32_t count) noexcept;
    // sub_process_lp_static of several filters at once (a lane_func).
    static void lp_static_lanes(ug_base* const* members, int32_t n, int32_t pos, int32_t count) noexcept;

    void settle_check() noexcept;
    void preset_to_input() noexcept;

    // The cutoff coefficient of a pitch sample, bounded by `bound`.
    float cutoff_of(float pitch, float bound) const noexcept;
    // Damping and the cutoff bound of a resonance sample.
    void resonance_of(float r, float& q_out, float& limit_out) const noexcept;

  private:
    // What a low pass reads and writes in a block, its two buffers, states and coefficients, lies
    // in one aligned 32 bytes and so on one cache line of the object (which is aligned to a line),
    // whatever size the base grows to. The tables, read only when a cutoff changes, come behind.
    alignas(32) float* in_ = nullptr;
    float* low_out_ = nullptr;

  public:
    float band = 0.0f;
    float low = 0.0f;
    float F = 0.0f;
    float q = 2.0f;
    float limit = 0.78f;
    int16_t freq_scale = 0;
    bool low_pass_only = false;
    bool high_pass_only = false;
    bool settled = true;

  private:
    void choose_routine() noexcept;
    template <bool Low>
    void run_static(int32_t pos, int32_t count) noexcept;

    float* pitch_ = nullptr;
    float* resonance_ = nullptr;
    float* high_out_ = nullptr;
    float* band_out_ = nullptr;
    float* reject_out_ = nullptr;
    const filter_table* cutoff_table_ = nullptr;
    const filter_table* limit_table_ = nullptr;
};

} // namespace kv

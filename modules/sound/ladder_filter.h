#pragma once
// The ladder filter: four one-pole stages in series with the output fed back to the input, a
// 24 dB per octave resonant low pass, with a cubic soft clipper on the last stage. Stage
// coefficients and the resonance scaling follow a pitch voltage through shared tables (1 V per
// octave) or are computed (1 V per kHz, negative pitch). Once the input has stopped and a whole
// output block is constant the output stops and the module sleeps.
//
// Threads: construction and plug lists at build time, open before the first block (it may build
// the shared tables); the rest on the engine thread, never allocating, locking or throwing.

#include "engine/ug_base.h"
#include "modules/sound/filter_tables.h"

#include <memory>

namespace kv {

class ug_filter_biquad final : public ug_module<ug_filter_biquad> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_signal = 0,
        plug_pitch = 1,
        plug_resonance = 2,
        plug_out = 3,
        plug_mode = 4,
        plug_boost_cut = 5,
        plug_freq_scale = 6
    };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    // PerSample: coefficients from the Pitch and Resonance samples before every sample.
    // FlushStages: the first three stages are flushed too (nothing streams into the filter).
    template <bool PerSample, bool FlushStages>
    void sub_process_ladder(int32_t pos, int32_t count) noexcept;
    void settle_check() noexcept;

    // p, k and r for a pitch and a resonance sample.
    void coefficients_of(float pitch, float res, float& p_out, float& k_out, float& r_out) const noexcept;

    int16_t freq_scale = 0;
    float r = 0.0f;
    float p = 0.0f;
    float k = -1.0f;
    float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f;
    float oldx = 0.0f, oldy1 = 0.0f, oldy2 = 0.0f, oldy3 = 0.0f;
    bool settled = true;

  private:
    // Stage values below this are inaudible and are cleared once the input is quiet.
    static constexpr float quiet = 0.0000015f;
    void reset_states() noexcept;

    const filter_table* k_table_ = nullptr;
    const filter_table* scale_table_ = nullptr;
    float* in_ = nullptr;
    float* pitch_ = nullptr;
    float* resonance_ = nullptr;
    float* out_ = nullptr;
    // Kept so that documents keep them; the filter never reads them.
    int16_t mode_ = 0;
    float* boost_cut_ = nullptr;
};

} // namespace kv

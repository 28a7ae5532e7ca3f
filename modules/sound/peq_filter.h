#pragma once
// The parametric equaliser: one peaking biquad section whose centre follows a pitch voltage
// (1 V per octave, or 1 V per kHz), with its bandwidth in octaves (Resonance, 1 V per octave) and
// its boost or cut in decibels (Boost/Cut, 10 dB per volt). One second after the input stops
// streaming it holds the input value for one block and sleeps.
//
// Threads: construction and plug lists at build time; the rest on the engine thread, never
// allocating, locking or throwing.

#include "engine/ug_base.h"

#include <memory>

namespace kv {

struct peq_coefficients {
    float c0 = 1.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float d1 = 0.0f;
    float d2 = 0.0f;
};

// The normalised peaking section for a centre frequency, a bandwidth in octaves and a gain in dB
// at a sample rate. The centre is kept strictly inside (0, rate/2) and a negative bandwidth counts
// as 0, so the section is always finite and stable; non-finite results give the flat section.
peq_coefficients peaking_section(double hz, double octaves, double db, double rate) noexcept;

class ug_filter_eq_parametric final : public ug_module<ug_filter_eq_parametric> {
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

    template <bool PerSample>
    void sub_process_filter(int32_t pos, int32_t count) noexcept;
    void sub_process_settled(int32_t pos, int32_t count) noexcept;
    void settle_check() noexcept;

    peq_coefficients coefficients_of(float pitch, float bandwidth, float gain) const noexcept;

    int16_t mode = 0;
    int16_t freq_scale = 0;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    peq_coefficients coefficients;
    float held_value = 0.0f;
    bool settled = true;

  private:
    // Far above any output the section gives a steady input.
    static constexpr float state_limit = 1e12f;
    void reset_states() noexcept;

    float* in_ = nullptr;
    float* pitch_ = nullptr;
    float* resonance_ = nullptr;
    float* out_ = nullptr;
    float* boost_cut_ = nullptr;
};

} // namespace kv

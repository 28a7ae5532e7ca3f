#include "modules/sound/allpass_filter.h"

#include "common/interface_object.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv {

namespace {

// The lowest frequency as a fraction of the rate: at 0 both poles sit on z = 1 and a constant
// input would integrate without bound.
constexpr float min_fraction = 1e-5f;

// Far above the states of any steady input (about 2.5e8 times the input at the lowest pitch).
constexpr float state_limit = 1e12f;

// exp(-2 pi x) and 2 cos(2 pi x) at x = i / 512.
double a_entry(int32_t i, double) {
    return std::exp(-two_pi_f * i * 0.001953125);
}

double b_entry(int32_t i, double) {
    return 2.0 * std::cos(two_pi_f * i * 0.001953125);
}

} // namespace

void ug_filter_allpass::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal, nullptr, "Signal", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &in_);
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Controls the Filter's 'Cutoff'. 1 Volt per Octave", &pitch_);
    list_plug(plugs, plug_resonance, nullptr, "Resonance", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Controls the rollover frequency band width", &resonance_);
    list_plug(plugs, plug_out, nullptr, "Output", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    list_plug(plugs, plug_freq_scale, &freq_scale, "Freq Scale", DR_PARAMETER, DT_ENUM, "0",
              "1 Volt/Octave, 1 Volt/kHz ", 0,
              "Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

void ug_filter_allpass::open() {
    table_a_ = &shared_filter_table("ug_filter_allpass A", -1, &a_entry);
    table_b_ = &shared_filter_table("ug_filter_allpass B", -1, &b_entry);
    ug_base::open();
    set_sub_process(&ug_filter_allpass::sub_process_filter<true>);
    s1 = s2 = 0.0f;
}

void ug_filter_allpass::coefficients_of(float p, float res, float& b1_out, float& b2_out) const noexcept {
    float w = 1.5f * res + 0.5f;
    if (w != w || w >= 4.0f)
        w = 4.0f;
    else if (w <= 0.5f)
        w = 0.5f;
    double hz = 0.0;
    if (freq_scale == 1)
        hz = std::max(p * 10000.0, 0.0);
    else
        hz = pitch_to_hz(p);
    auto t = static_cast<float>(hz / sample_rate());
    if (!(t < 0.5f)) t = 0.5f;
    t = std::max(t, min_fraction);
    if (!(p < 0.0f)) {
        const float tw = std::min(t * w, 1.0f);
        b1_out = read_pitch_table(*table_a_, tw * 0.5f) * read_pitch_table(*table_b_, t);
        b2_out = read_pitch_table(*table_a_, tw);
    } else {
        const double radius = std::exp(-std::numbers::pi * t * w);
        b1_out = static_cast<float>(2.0 * radius * std::cos(2.0 * std::numbers::pi * t));
        b2_out = static_cast<float>(std::exp(-2.0 * std::numbers::pi * t * w));
    }
}

void ug_filter_allpass::on_plug_state_change(sample_time time, connector* c, state_type) noexcept {
    const int32_t plug = c->input->index;
    if (plug == plug_pitch || plug == plug_resonance || plug == plug_freq_scale)
        coefficients_of(plugs[plug_pitch]->get_current_sample(), plugs[plug_resonance]->get_current_sample(),
                        b1, b2);
    else if (plug == plug_signal)
        plugs[plug_out]->transmit_state(time, ST_RUN);
    if (plugs[plug_pitch]->state == ST_RUN)
        set_sub_process(&ug_filter_allpass::sub_process_filter<true>);
    else
        set_sub_process(&ug_filter_allpass::sub_process_filter<false>);
    if (settled) {
        settled = false;
        settle_check();
    }
}

template <bool PerSample>
void ug_filter_allpass::sub_process_filter(int32_t pos, int32_t count) noexcept {
    float c1 = b1;
    float c2 = b2;
    float d1 = s1;
    float d2 = s2;
#pragma GCC unroll 4
    for (int32_t i = pos; i < pos + count; ++i) {
        if constexpr (PerSample) coefficients_of(pitch_[i], resonance_[i], c1, c2);
        const float v = in_[i] + c1 * d1 - c2 * d2;
        out_[i] = c2 * v - c1 * d1 + d2;
        d2 = d1;
        d1 = flush(v);
    }
    // A NaN or infinite input would otherwise stay in the states for good; a pitch or resonance
    // swung at audio rate can make the recursion grow without bound, which the states' limit ends
    // before the output overflows.
    const bool finite_states = std::fabs(d1) <= state_limit && std::fabs(d2) <= state_limit;
    s1 = finite_states ? d1 : 0.0f;
    s2 = finite_states ? d2 : 0.0f;
}

void ug_filter_allpass::sub_process_settled(int32_t pos, int32_t count) noexcept {
    std::fill_n(out_ + pos, count, held_);
    static_fill_count -= count;
    if (static_fill_count <= 0) {
        set_sub_process(&ug_base::sub_process_idle);
        plugs[plug_out]->transmit_state(clock + count, ST_STOP);
    }
}

void ug_filter_allpass::settle_check() noexcept {
    if (!std::isfinite(s1)) s1 = 0.0f;
    if (!std::isfinite(s2)) s2 = 0.0f;
    if (settled) return;
    const sample_time again = clock + rate_tag(sample_rate());
    if (plugs[plug_signal]->state == ST_RUN) {
        post_callback_event(again, &ug_filter_allpass::settle_check);
        return;
    }
    const float x = plugs[plug_signal]->get_current_sample();
    const float v = flush(b1 * s1 + x - b2 * s2);
    // Near a low pole the states of a constant input grow to many times the input, where one step
    // of a float is larger than any fixed threshold and rounding keeps them moving by a step or two:
    // the threshold follows their size, or such a filter would never sleep.
    const float threshold = 0.0000015f * std::max(1.0f, std::fabs(s1));
    if (!(v == s1 || std::fabs(s1 - s2) < threshold)) {
        post_callback_event(again, &ug_filter_allpass::settle_check);
        return;
    }
    // The output of a constant input is that input; the recursion's states hold it scaled by
    // 1 / (1 - b1 + b2). Waking from those states continues without a jump.
    held_ = x;
    const double steady = x / (1.0 - static_cast<double>(b1) + static_cast<double>(b2));
    s1 = s2 = std::isfinite(steady) && std::fabs(steady) < 1e30 ? static_cast<float>(steady) : x;
    settled = true;
    restart_static_fill();
    set_sub_process(&ug_filter_allpass::sub_process_settled);
}

} // namespace kv

/*
 * Runs a signal through a second-order recursion that boosts or cuts a band around the pitch.
 * Control changes are turned into coefficients, and the pitch plug's state decides whether the
 * loop recomputes them per sample or reuses the stored set. settle_check() posts itself again
 * while the input streams; once it finds the input at rest, it loads the history with that value,
 * and the settled loop writes it out before the module idles. The next signal change clears
 * settled and posts a new check.
 */
#include "modules/sound/peq_filter.h"

#include "common/interface_object.h"
#include "modules/sound/filter_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv {

namespace {

// sin w0 vanishes at 0 and at half the rate, where the bandwidth term divides by it.
constexpr double min_w0 = 1e-4;
// At a rate of 44100 Hz the margin of 1e-4 is about 0.7 Hz, so the centre stays between 0.7 and
// 22049.3 Hz.
constexpr double max_w0 = std::numbers::pi - 1e-4;

bool finite(const peq_coefficients& c) noexcept {
    return std::isfinite(c.c0) && std::isfinite(c.c1) && std::isfinite(c.c2) && std::isfinite(c.d1) &&
           std::isfinite(c.d2);
}

} // namespace

peq_coefficients peaking_section(double hz, double octaves, double db, double rate) noexcept {
    // This is the square root of the peak gain: at the centre the section's gain is alpha * a over
    // alpha / a, which is a squared. 12 dB gives a = 1.995 and a peak of about 3.98.
    const double a = std::pow(10.0, db * 0.025);
    double w0 = hz * two_pi_f / rate;
    // NaN is tested first because std::clamp would hand it through; infinities end at the limits.
    w0 = w0 != w0 ? min_w0 : std::clamp(w0, min_w0, max_w0);
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    // With octaves at 0 or below, alpha is 0, so c1 equals d1, c2 equals d2 and the boost has no
    // effect.
    const double alpha = s * std::sinh(0.34657359 * std::max(octaves, 0.0) * w0 / s);
    const double a0 = 1.0 + alpha / a;
    peq_coefficients r;
    r.c0 = static_cast<float>((1.0 + alpha * a) / a0);
    r.c1 = static_cast<float>(-2.0 * c / a0);
    r.c2 = static_cast<float>((1.0 - alpha * a) / a0);
    r.d1 = static_cast<float>(-2.0 * c / a0);
    r.d2 = static_cast<float>((1.0 - alpha / a) / a0);
    // Extreme settings can overflow pow or sinh. The default set has c0 = 1 and the rest 0, which
    // passes the input unchanged.
    if (!finite(r)) return {};
    return r;
}

void ug_filter_eq_parametric::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal, nullptr, "Signal", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &in_);
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable", &pitch_);
    list_plug(plugs, plug_resonance, nullptr, "Resonance", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Emphasises the Cutoff frequency", &resonance_);
    list_plug(plugs, plug_out, nullptr, "Output", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    list_plug(plugs, plug_mode, &mode, "Mode", DR_IN, DT_ENUM, "0", "4 Pole LP", 0, "Not used at present",
              nullptr);
    list_plug(plugs, plug_boost_cut, nullptr, "Boost/Cut", DR_IN, DT_FSAMPLE, "0", "10,-10,10,-10",
              IO_AUDIO_INPUT, "For Parametric Filters, +ve = boost, -ve = cut. NOT USED AT PRESENT",
              &boost_cut_);
    list_plug(plugs, plug_freq_scale, &freq_scale, "Freq Scale", DR_PARAMETER, DT_ENUM, "0",
              "1 Volt/Octave, 1 Volt/kHz ", 0,
              "Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

// Starts with the per-sample loop, which reads the control buffers and so does not depend on
// coefficients having been stored yet.
void ug_filter_eq_parametric::open() {
    ug_base::open();
    set_sub_process(&ug_filter_eq_parametric::sub_process_filter<true>);
    reset_states();
    held_value = 0.0f;
    settle_check();
}

void ug_filter_eq_parametric::reset_states() noexcept {
    x1 = x2 = y1 = y2 = 0.0f;
}

// In sample units 1 stands for 10 V: on the kHz scale p = 0.5 gives 5000 Hz, b = 0.1 gives one
// octave and g = 0.1 gives 10 dB.
peq_coefficients ug_filter_eq_parametric::coefficients_of(float p, float b, float g) const noexcept {
    const double hz = freq_scale == 1 ? p * 10000.0 : pitch_to_hz(p);
    return peaking_section(hz, 10.0 * b, 100.0 * g, sample_rate());
}

void ug_filter_eq_parametric::on_plug_state_change(sample_time time, connector* c, state_type) noexcept {
    const int32_t plug = c->input->index;
    if (plug == plug_boost_cut || plug == plug_resonance || plug == plug_pitch || plug == plug_freq_scale) {
        // All three controls are read whichever one changed, because every coefficient depends on
        // centre, width and gain together.
        coefficients = coefficients_of(plugs[plug_pitch]->get_current_sample(),
                                       plugs[plug_resonance]->get_current_sample(),
                                       plugs[plug_boost_cut]->get_current_sample());
    } else if (plug == plug_signal) {
        // Announced as running even when the input only steps to a new resting value, since the
        // filter's response goes on after the step.
        plugs[plug_out]->transmit_state(time, ST_RUN);
        // While settled is false a check is already pending, so this test keeps it to one callback
        // at a time.
        if (settled) {
            settled = false;
            post_callback_event(time + rate_tag(sample_rate()), &ug_filter_eq_parametric::settle_check);
        }
    }
    // Every plug change comes through here, which also takes the module out of the settled or idle
    // loop.
    if (plugs[plug_pitch]->state == ST_RUN)
        set_sub_process(&ug_filter_eq_parametric::sub_process_filter<true>);
    else
        set_sub_process(&ug_filter_eq_parametric::sub_process_filter<false>);
}

template <bool PerSample>
void ug_filter_eq_parametric::sub_process_filter(int32_t pos, int32_t count) noexcept {
    peq_coefficients k = coefficients;
    float i1 = x1, i2 = x2, o1 = y1, o2 = y2;
#pragma GCC unroll 4
    for (int32_t i = pos; i < pos + count; ++i) {
        if constexpr (PerSample) k = coefficients_of(pitch_[i], resonance_[i], boost_cut_[i]);
        const float x = in_[i];
        // Flushed like every recursive filter here: a fading tail ends in exact zeros.
        const float y = flush(k.c0 * x + k.c1 * i1 + k.c2 * i2 - k.d1 * o1 - k.d2 * o2);
        // The older values move first; the other way round, both places would hold the newest
        // sample.
        i2 = i1;
        i1 = x;
        o2 = o1;
        o1 = y;
        out_[i] = y;
    }
    // Storing the history lets the next piece continue the recursion, so the output does not
    // depend on how a block is divided.
    x1 = i1;
    x2 = i2;
    y1 = o1;
    y2 = o2;
    // A NaN input would otherwise stay in the history for good; settings swung at audio rate can
    // make the recursion grow without bound, which the limit ends before the output overflows.
    if (!(std::fabs(o1) <= state_limit) || !(std::fabs(o2) <= state_limit) || !std::isfinite(i1) ||
        !std::isfinite(i2))
        reset_states();
}

// Writes the constant until the fill count runs out, and only then reports ST_STOP, when the
// buffer already holds the value.
void ug_filter_eq_parametric::sub_process_settled(int32_t pos, int32_t count) noexcept {
    std::fill_n(out_ + pos, count, held_value);
    static_fill_count -= count;
    if (static_fill_count <= 0) {
        set_sub_process(&ug_base::sub_process_idle);
        plugs[plug_out]->transmit_state(clock, ST_STOP);
    }
}

void ug_filter_eq_parametric::settle_check() noexcept {
    if (!std::isfinite(held_value)) {
        held_value = 0.0f;
        reset_states();
    }
    if (settled) return;
    // The input still streams, so the check comes round again later and settled stays false, which
    // keeps on_plug_state_change() from posting a second one.
    if (plugs[plug_signal]->state == ST_RUN) {
        post_callback_event(clock + rate_tag(sample_rate()), &ug_filter_eq_parametric::settle_check);
        return;
    }
    held_value = plugs[plug_signal]->get_current_sample();
    // The section passes a constant at unit gain: the history of a settled filter is that value.
    x1 = x2 = y1 = y2 = std::isfinite(held_value) ? held_value : 0.0f;
    // Set only once the input rests, this lets the next signal change start a new round of checks.
    settled = true;
    restart_static_fill();
    set_sub_process(&ug_filter_eq_parametric::sub_process_settled);
}

} // namespace kv

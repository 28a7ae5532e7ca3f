/*
 * Filters a signal through four cascaded stages and puts itself to sleep once the output stops
 * moving. on_plug_state_change computes p, k and r for held controls, picks the matching
 * sub_process_ladder variant and starts a chain of timed checks. The stage memory in y1 to y4 and
 * oldx to oldy3 passes from one processing call to the next, and settle_check reads and trims the
 * same memory. That check posts itself again until a whole output block is constant, then switches
 * to idle, and the next plug state change selects a ladder variant again.
 */
#include "modules/sound/ladder_filter.h"

#include "common/interface_object.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// Where the first check looks, after the state change.
constexpr int32_t first_check_delay = 50;

// k is the recursion coefficient of a stage. The input gain p is not stored because it follows as
// (k + 1) / 2; scale multiplies the resonance.
struct ladder_coefficients {
    double k;
    double scale;
};

// x is 1 at half the sample rate. From 0 Hz up to there k runs from -1 to 1 and p from 0 to 1,
// while scale falls from about 4 to 1. At a quarter of the rate x is 0.5, k is 0.4, p is 0.7 and
// scale is about 1.52.
ladder_coefficients coefficients_at(double hz, double rate) {
    const double x = 2.0 * hz / rate;
    const double k = 3.6 * x - 1.6 * x * x - 1.0;
    const double p = (k + 1.0) * 0.5;
    return {k, std::exp((1.0 - p) * 1.386249)};
}

// Entry 256 is 440 Hz and entry 0 is 13.75 Hz, with 51.2 entries to the octave. The cap at half
// the rate keeps x in coefficients_at from passing 1.
double table_hz(int32_t i, double rate) {
    return std::min(440.0 * std::exp2(i * 0.01953125 - 5.0), rate * 0.5);
}

double k_entry(int32_t i, double rate) {
    return coefficients_at(table_hz(i, rate), rate).k;
}

double scale_entry(int32_t i, double rate) {
    return coefficients_at(table_hz(i, rate), rate).scale;
}

} // namespace

void ug_filter_biquad::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal, nullptr, "Signal", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &in_);
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable", &pitch_);
    list_plug(plugs, plug_resonance, nullptr, "Resonance", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Emphasises the Cutoff frequency", &resonance_);
    list_plug(plugs, plug_out, nullptr, "Output", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    list_plug(plugs, plug_mode, &mode_, "Mode", DR_IN, DT_ENUM, "0", "4 Pole LP", IO_MINIMISED,
              "Not used at present", nullptr);
    list_plug(plugs, plug_boost_cut, nullptr, "Boost/Cut", DR_IN, DT_FSAMPLE, "0", "10,-10,10,-10",
              IO_MINIMISED | IO_AUDIO_INPUT,
              "For Parametric Filters, +ve = boost, -ve = cut. NOT USED AT PRESENT", &boost_cut_);
    list_plug(plugs, plug_freq_scale, &freq_scale, "Freq Scale", DR_PARAMETER, DT_ENUM, "0",
              "1 Volt/Octave, 1 Volt/kHz ", 0,
              "Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

void ug_filter_biquad::open() {
    const int32_t tag = rate_tag(sample_rate());
    // Both tables are requested with the rate's tag because k and scale for a given pitch depend
    // on the sample rate.
    k_table_ = &shared_filter_table("Ladder LP kp", tag, &k_entry);
    scale_table_ = &shared_filter_table("Ladder LP Scale", tag, &scale_entry);
    ug_base::open();
    reset_states();
    set_sub_process(&ug_filter_biquad::sub_process_ladder<true, false>);
}

void ug_filter_biquad::reset_states() noexcept {
    y1 = y2 = y3 = y4 = 0.0f;
    oldx = oldy1 = oldy2 = oldy3 = 0.0f;
}

void ug_filter_biquad::coefficients_of(float v, float res, float& p_out, float& k_out,
                                       float& r_out) const noexcept {
    float scale = 1.0f;
    if (freq_scale != 1 && !(v < 0.0f)) {
        k_out = read_pitch_table(*k_table_, v);
        p_out = (k_out + 1.0f) * 0.5f;
        scale = read_pitch_table(*scale_table_, v);
    } else {
        // A sample of 0.1 stands for 1 V, so in the 1 V per kHz mode 0.5 gives 5000 Hz.
        const double rate = sample_rate();
        // A negative frequency would turn the stages into growing ones; 0 holds them still.
        double hz = freq_scale == 1 ? std::max(v * 10000.0, 0.0) : pitch_to_hz(v);
        const double top = rate * 0.495;
        // Written as a negated comparison so that a NaN frequency is replaced by the limit too.
        if (!(hz <= top)) hz = top;
        const ladder_coefficients c = coefficients_at(hz, rate);
        k_out = static_cast<float>(c.k);
        p_out = (k_out + 1.0f) * 0.5f;
        scale = static_cast<float>(c.scale);
    }
    r_out = res * scale;
}

void ug_filter_biquad::on_plug_state_change(sample_time time, connector* c, state_type) noexcept {
    const int32_t plug = c->input->index;
    if (plug == plug_pitch || plug == plug_resonance || plug == plug_freq_scale)
        coefficients_of(plugs[plug_pitch]->get_current_sample(), plugs[plug_resonance]->get_current_sample(),
                        p, k, r);
    else if (plug == plug_signal)
        plugs[plug_out]->transmit_state(time, ST_RUN);
    // The variant is chosen from the current states of all three plugs, not just the one that
    // changed: a signal starting while Pitch streams still needs coefficients for each sample.
    if (plugs[plug_pitch]->state == ST_RUN || plugs[plug_resonance]->state == ST_RUN)
        set_sub_process(&ug_filter_biquad::sub_process_ladder<true, false>);
    else if (plugs[plug_signal]->state == ST_RUN)
        set_sub_process(&ug_filter_biquad::sub_process_ladder<false, false>);
    else
        set_sub_process(&ug_filter_biquad::sub_process_ladder<false, true>);
    // settled is false while a check is pending, so this test keeps a burst of state changes from
    // starting several check chains at once.
    if (settled) {
        settled = false;
        post_callback_event(time + first_check_delay, &ug_filter_biquad::settle_check);
    }
}

template <bool PerSample, bool FlushStages>
void ug_filter_biquad::sub_process_ladder(int32_t pos, int32_t count) noexcept {
    // Streaming controls change only these local copies; the members p, k and r keep the values
    // from the last Pitch, Resonance or Freq Scale state change.
    float cp = p;
    float ck = k;
    float cr = r;
    float s1 = y1, s2 = y2, s3 = y3, s4 = y4;
    float ox = oldx, o1 = oldy1, o2 = oldy2, o3 = oldy3;
    for (int32_t i = pos; i < pos + count; ++i) {
        if constexpr (PerSample) coefficients_of(pitch_[i], resonance_[i], cp, ck, cr);
        // s4 still holds the previous sample's clipped output here, so the feedback loop has a
        // delay of one sample.
        const float x = in_[i] - cr * s4;
        // With p equal to (k + 1) / 2 a stage passes a constant input at gain 1: a steady y = 2px
        // - ky solves to y = x.
        s1 = (x + ox) * cp - ck * s1;
        if constexpr (FlushStages) s1 = flush(s1);
        s2 = (s1 + o1) * cp - ck * s2;
        if constexpr (FlushStages) s2 = flush(s2);
        s3 = (s2 + o2) * cp - ck * s3;
        if constexpr (FlushStages) s3 = flush(s3);
        const float raw = (s3 + o3) * cp - ck * s4;
        // A raw value of 1 becomes about 0.83 and 2 about 0.67. At 3 the cubic would give about
        // -1.5, a change of sign that the next test turns into 0.
        s4 = raw - raw * raw * raw * 0.16666667f;
        // Past the cubic's peak the curve folds over; the clipper gives 0 there instead.
        if (s4 * raw < 0.0f) s4 = 0.0f;
        ox = x;
        o1 = s1;
        o2 = s2;
        o3 = s3;
        s4 = flush(s4);
        out_[i] = s4;
    }
    if constexpr (!PerSample) ox = flush(ox);
    y1 = s1;
    y2 = s2;
    y3 = s3;
    y4 = s4;
    oldx = ox;
    oldy1 = o1;
    oldy2 = o2;
    oldy3 = o3;
    // A NaN or infinite input would otherwise stay in the stages for good.
    if (!std::isfinite(s1 + s2 + s3 + s4 + ox + o1 + o2 + o3)) reset_states();
}

void ug_filter_biquad::settle_check() noexcept {
    // The clipper bounds the output but not the stages before it: any overflow resets them all.
    if (!std::isfinite(y4) || !std::isfinite(y1) || !std::isfinite(y2) || !std::isfinite(y3) ||
        !std::isfinite(oldx))
        reset_states();
    if (settled) return;
    // Only the signal's state puts off the settling test. A streaming Pitch or Resonance does not,
    // so a silent filter can sleep under a moving control.
    if (plugs[plug_signal]->state == ST_RUN) {
        post_callback_event(clock + rate_tag(sample_rate()), &ug_filter_biquad::settle_check);
        return;
    }
    const sample_time again = clock + 4 * static_cast<sample_time>(block_size());
    // oldx is the last input minus the feedback, so it is small only when the two nearly cancel or
    // are both quiet.
    if (std::fabs(oldx) < quiet) {
        oldx = 0.0f;
        // A last tiny output is cleared, and the next check looks at the block that follows.
        const bool cleared_output =
            std::fabs(y4) < quiet && y4 != 0.0f && plugs[plug_signal]->get_current_sample() == 0.0f;
        if (cleared_output) y4 = 0.0f;
        if (std::fabs(y1) < quiet) y1 = 0.0f;
        if (std::fabs(y2) < quiet) y2 = 0.0f;
        if (std::fabs(y3) < quiet) y3 = 0.0f;
        if (cleared_output) {
            post_callback_event(again, &ug_filter_biquad::settle_check);
            return;
        }
    }
    // The whole buffer is compared, not just the latest samples, because ST_STOP tells the modules
    // downstream that the output now holds one value.
    const int32_t n = block_size();
    const float first = out_[0];
    for (int32_t i = 1; i < n; ++i) {
        if (out_[i] != first) {
            post_callback_event(again, &ug_filter_biquad::settle_check);
            return;
        }
    }
    settled = true;
    plugs[plug_out]->transmit_state(clock, ST_STOP);
    set_sub_process(&ug_base::sub_process_idle);
}

} // namespace kv

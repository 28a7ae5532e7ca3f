/*
 * Runs a one-pole recursion over a signal and puts out its state or the input minus that state. A
 * plug change refreshes the coefficient where needed, picks a filter variant and, if the filter
 * had settled, starts settle_check. That check posts itself again until the state has reached a
 * constant input, then hands over to sub_process_settled, which fills the remaining static samples
 * and goes idle. The state y carries over between all these routines.
 */
#include "modules/sound/one_pole_filter.h"

#include "common/interface_object.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// The highest cutoff, as a fraction of the sample rate.
constexpr double top_fraction = 0.495;

// Entry i stands for i x 10 / 512 volts, with 5 V at 440 Hz: i = 256 gives 440 Hz and, at a rate
// of 44100, a pole of about 0.939.
double pole_entry(int32_t i, double rate) {
    const double hz = std::min(440.0 * std::exp2(i * 0.01953125 - 5.0), rate * top_fraction);
    const auto factor = static_cast<float>(-two_pi_f / rate);
    return std::exp(static_cast<double>(factor) * hz);
}

} // namespace

ug_filter_1pole::ug_filter_1pole() noexcept : ug_filter_1pole(true) {}

ug_filter_1pole::ug_filter_1pole(bool is_low_pass) noexcept : low_pass(is_low_pass) {}

ug_filter_1pole_hp::ug_filter_1pole_hp() noexcept : ug_module(false) {}

void ug_filter_1pole::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal, nullptr, "Signal", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &in_);
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable", &pitch_);
    list_plug(plugs, plug_out, nullptr, "Output", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    list_plug(plugs, plug_freq_scale, &freq_scale, "Freq Scale", DR_PARAMETER, DT_ENUM, "0",
              "1 Volt/Octave, 1 Volt/kHz ", IO_AUDIO_INPUT,
              "Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

void ug_filter_1pole::open() {
    // A constant input starts the filter settled at its value instead of rising from 0.
    post_callback_event(clock, &ug_filter_1pole::preset_to_input);
    pole_table_ = &shared_filter_table("1 pole l", rate_tag(sample_rate()), &pole_entry);
    ug_base::open();
    y = 0.0f;
    // Starts with the streaming variant, which works out its own coefficients, because a has not
    // been computed from the pitch yet.
    if (low_pass)
        set_sub_process(&ug_filter_1pole::sub_process_filter<true, true>);
    else
        set_sub_process(&ug_filter_1pole::sub_process_filter<false, true>);
}

void ug_filter_1pole::preset_to_input() noexcept {
    // A streaming input has no single value to settle at, so y keeps the 0 from open.
    if (plugs[plug_signal]->state != ST_RUN) y = plugs[plug_signal]->get_current_sample();
}

float ug_filter_1pole::coefficient_of(float p) const noexcept {
    double hz = 0.0;
    // A p of 0.1, which is 1 V, gives 1000 Hz.
    if (freq_scale == 1) {
        // A negative frequency would put the pole outside the unit circle.
        hz = std::max(p * 10000.0, 0.0);
    } else if (p >= 0.0f || p != p) {
        return read_pitch_table(*pole_table_, p);
    } else {
        hz = pitch_to_hz(p);
    }
    const double rate = sample_rate();
    const double top = rate * top_fraction;
    // Negated so that a NaN, which std::max lets through, also takes the top cutoff.
    if (!(hz <= top)) hz = top;
    return static_cast<float>(std::exp(-two_pi_f * hz / rate));
}

void ug_filter_1pole::on_plug_state_change(sample_time time, connector* c, state_type) noexcept {
    const int32_t plug = c->input->index;
    if (plug == plug_pitch || plug == plug_freq_scale)
        a = coefficient_of(plugs[plug_pitch]->get_current_sample());
    else if (plug == plug_signal)
        plugs[plug_out]->transmit_state(time, ST_RUN);
    // The order matters: settle_check reads a and may replace the routine chosen here with the
    // settled one. While settled is false a check is already pending, so only a settled filter
    // starts a new one; settled begins as true so that the first change does this.
    choose_routine();
    if (settled) {
        settled = false;
        settle_check();
    }
}

void ug_filter_1pole::choose_routine() noexcept {
    const bool streaming = plugs[plug_pitch]->state == ST_RUN;
    if (low_pass)
        set_sub_process(streaming ? &ug_filter_1pole::sub_process_filter<true, true>
                                  : &ug_filter_1pole::sub_process_filter<true, false>);
    else
        set_sub_process(streaming ? &ug_filter_1pole::sub_process_filter<false, true>
                                  : &ug_filter_1pole::sub_process_filter<false, false>);
}

// With a coefficient of 0.9, a state of 0 and an input of 1, the state becomes 0.1; the low pass
// puts out 0.1 and the high pass 0.9.
template <bool LowPass, bool Streaming>
void ug_filter_1pole::sub_process_filter(int32_t pos, int32_t count) noexcept {
    float state = y;
    const float held = a;
#pragma GCC unroll 4
    for (int32_t i = pos; i < pos + count; ++i) {
        const float coefficient = Streaming ? coefficient_of(pitch_[i]) : held;
        const float x = in_[i];
        state = flush(x + coefficient * (state - x));
        out_[i] = LowPass ? state : x - state;
    }
    // A NaN or infinite input would otherwise stay in the state for good.
    y = std::isfinite(state) ? state : 0.0f;
}

void ug_filter_1pole::sub_process_settled(int32_t pos, int32_t count) noexcept {
    std::fill_n(out_ + pos, count, low_pass ? y : 0.0f);
    static_fill_count -= count;
    if (static_fill_count <= 0) {
        // The stop is reported at the end of this stretch, after the last sample written.
        set_sub_process(&ug_base::sub_process_idle);
        plugs[plug_out]->transmit_state(clock + count, ST_STOP);
    }
}

void ug_filter_1pole::settle_check() noexcept {
    if (!std::isfinite(y)) y = 0.0f;
    if (settled) return;
    const sample_time again = clock + rate_tag(sample_rate());
    if (plugs[plug_signal]->state == ST_RUN) {
        post_callback_event(again, &ug_filter_1pole::settle_check);
        return;
    }
    // At rest means that one more step would leave y unchanged in float precision, or that y is
    // within 0.000001 of the input. A NaN or infinite input fails both tests, so the check is
    // posted again.
    const float x = plugs[plug_signal]->get_current_sample();
    const float y1 = (y - x) * a + x;
    if (!(y1 == y || std::fabs(x - y) < 0.000001f)) {
        post_callback_event(again, &ug_filter_1pole::settle_check);
        return;
    }
    // Closes the last gap, so that the low pass holds the input exactly and the high pass's 0
    // agrees with the state.
    y = x;
    settled = true;
    restart_static_fill();
    set_sub_process(&ug_filter_1pole::sub_process_settled);
}

} // namespace kv

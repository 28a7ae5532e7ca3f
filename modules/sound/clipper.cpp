/*
 * Limits, compares or rounds audio samples, one output sample per input sample. In the clipper and
 * the comparator a state event picks the loop: a streaming one while an input runs, otherwise a
 * static one that writes a settled value until static_fill_count runs out and then goes idle. The
 * next event selects a loop again and so wakes the module. The quantiser supplies only its
 * arithmetic loops and leaves that choice to ug_math_base. The loops work on the buffer pointers
 * registered in list_plugs.
 */
#include "modules/sound/clipper.h"

#include "common/interface_object.h"

#include <algorithm>
#include <cmath>

namespace kv {

// --- clipper -------------------------------------------------------------------------------------

namespace {
// The upper limit is tested first, so it wins when the limits are crossed: with hi -0.2 and lo
// 0.5, an input of 0 gives -0.2. std::clamp is no substitute, as it requires lo <= hi.
inline float clip(float x, float hi, float lo) noexcept {
    if (x > hi) return hi;
    if (x < lo) return lo;
    return x;
}
} // namespace

// The calls must follow the order of the plug enum, because the state handler looks plugs up by
// those numbers.
void ug_clipper::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal In", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT, "",
              &in_);
    list_plug(plugs, plug_hi_limit, nullptr, "Hi Limit", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Clips any input signal above this voltage", &hi_);
    list_plug(plugs, plug_lo_limit, nullptr, "Lo Limit", DR_IN, DT_FSAMPLE, "-2", "-100, 0, 0, -10",
              IO_AUDIO_INPUT, "Clips any input signal below this voltage", &lo_);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &out_);
}

void ug_clipper::open() {
    set_sub_process(&ug_clipper::process);
    ug_base::open();
}

void ug_clipper::on_plug_state_change(sample_time time, connector*, state_type) noexcept {
    // Taking the maximum relies on ST_RUN being the highest of these states: one streaming input
    // is enough to keep the per-sample loop.
    const state_type s =
        std::max({plugs[plug_signal_in]->state, plugs[plug_hi_limit]->state, plugs[plug_lo_limit]->state});
    if (s == ST_RUN) {
        set_sub_process(&ug_clipper::process);
    } else {
        set_sub_process(&ug_clipper::sub_process_static);
        // Restarting the count on each event makes a limit that changes during a fill get its full
        // run of output too.
        restart_static_fill();
    }
    plugs[plug_signal_out]->transmit_state(time, s);
}

void ug_clipper::process(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) out_[i] = clip(in_[i], hi_[i], lo_[i]);
}

void ug_clipper::sub_process_static(int32_t pos, int32_t count) noexcept {
    // None of the three inputs is streaming here, so the first sample of the piece stands for the
    // rest.
    std::fill_n(out_ + pos, count, clip(in_[pos], hi_[pos], lo_[pos]));
    // The count spans pieces: from 96, pieces of 32 and 64 leave 64 and then 0, and only then does
    // the module go idle.
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

// --- comparator ----------------------------------------------------------------------------------

namespace {
// Volts to a sample: the setting times the 32-bit 0.1, rounded to a float.
inline float setting_to_sample(double volts) noexcept {
    // Each of the comparator's loops converts through here, so the level keeps the same bits when
    // an input stops or starts streaming. 5 V becomes 0.5.
    return static_cast<float>(volts * static_cast<double>(0.1f));
}
} // namespace

void ug_comparator::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_input_a, nullptr, "Input A", DR_IN, DT_FSAMPLE, "8", "", IO_AUDIO_INPUT,
              "The 2 inputs are compared.  The output goes either high or low depending", &a_);
    list_plug(plugs, plug_input_b, nullptr, "Input B", DR_IN, DT_FSAMPLE, "8", "", IO_AUDIO_INPUT, "", &b_);
    list_plug(plugs, plug_output, nullptr, "Output", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    // The two settings bind the address of a double, matching DT_DOUBLE, and have no sample
    // buffer.
    list_plug(plugs, plug_hi_out_val, &hi_out_val, "Hi Out Val", DR_PARAMETER, DT_DOUBLE, "5", "", 0, "",
              nullptr);
    list_plug(plugs, plug_lo_out_val, &lo_out_val, "Lo Out Val", DR_PARAMETER, DT_DOUBLE, "-5", "", 0, "",
              nullptr);
}

void ug_comparator::on_plug_state_change(sample_time time, connector* c, state_type) noexcept {
    // A setting's event lands here too, so a static output is computed again with the new value.
    const state_type sa = plugs[plug_input_a]->state;
    const state_type sb = plugs[plug_input_b]->state;
    state_type s = std::max(sa, sb);
    // Settled inputs read ST_STOP, which the output would not send again: the new level must
    // still reach modules downstream that sleep.
    if (s < ST_RUN && c->input->direction == DR_PARAMETER) s = ST_STATIC;
    if (s == ST_RUN) {
        // At least one input streams in this branch, so if A is held, B must be the one running.
        if (sa < ST_RUN)
            set_sub_process(&ug_comparator::process_a_held);
        else if (sb < ST_RUN)
            set_sub_process(&ug_comparator::process_b_held);
        else
            set_sub_process(&ug_comparator::process_both_streaming);
    } else {
        set_sub_process(&ug_comparator::sub_process_static);
        restart_static_fill();
    }
    plugs[plug_output]->transmit_state(time, s);
}

void ug_comparator::process_both_streaming(int32_t pos, int32_t count) noexcept {
    // Read again for every piece, so a setting changed while the inputs stream takes effect from
    // the next piece.
    const float hi = setting_to_sample(hi_out_val);
    const float lo = setting_to_sample(lo_out_val);
    for (int32_t i = pos; i < pos + count; ++i) out_[i] = a_[i] > b_[i] ? hi : lo;
}

void ug_comparator::process_b_held(int32_t pos, int32_t count) noexcept {
    const float hi = setting_to_sample(hi_out_val);
    const float lo = setting_to_sample(lo_out_val);
    // Valid only while B is not streaming; the handler must choose another loop as soon as B runs.
    const float b = b_[pos];
    for (int32_t i = pos; i < pos + count; ++i) out_[i] = a_[i] > b ? hi : lo;
}

void ug_comparator::process_a_held(int32_t pos, int32_t count) noexcept {
    const float hi = setting_to_sample(hi_out_val);
    const float lo = setting_to_sample(lo_out_val);
    const float a = a_[pos];
    for (int32_t i = pos; i < pos + count; ++i) out_[i] = a > b_[i] ? hi : lo;
}

void ug_comparator::sub_process_static(int32_t pos, int32_t count) noexcept {
    const double setting = a_[pos] > b_[pos] ? hi_out_val : lo_out_val;
    std::fill_n(out_ + pos, count, setting_to_sample(setting));
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

// --- quantiser -----------------------------------------------------------------------------------

namespace {
// The smallest step: below it the quotient would overflow or divide by zero.
constexpr float min_step = 1e-9f;

// The test is written so that a NaN fails it and yields min_step; std::max(a, min_step) would
// return the NaN.
inline float limit_step(float a) noexcept {
    return a > min_step ? a : min_step;
}

// Adds half a step, then floors the quotient. With a step of 0.5, 0.75 gives floor(2) and 1.0,
// while -0.75 gives floor(-1) and -0.5. The quotient stays a double because at the smallest step
// an input of 4 makes it about 4e9, too large for a 32-bit integer.
inline float quantise(float x, float a) noexcept {
    const double q = (static_cast<double>(a) * 0.5 + static_cast<double>(x)) / static_cast<double>(a);
    return static_cast<float>(static_cast<double>(a) * std::floor(q));
}
} // namespace

// The signal is input 1 and the step is input 2, which is what the held loops' names refer to.
void ug_quantiser::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal In", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT, "",
              &in1);
    list_plug(plugs, plug_step_size, nullptr, "Step Size", DR_IN, DT_FSAMPLE, "1", "", IO_AUDIO_INPUT,
              "Quantisation step size in Volts", &in2);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &out);
}

const ug_math_base::held_routines& ug_quantiser::routines() const noexcept {
    return held_routines_of<ug_quantiser>;
}

void ug_quantiser::process_both_streaming(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) out[i] = quantise(in1[i], limit_step(in2[i]));
}

void ug_quantiser::process_input2_held(int32_t pos, int32_t count) noexcept {
    const float a = limit_step(in2[pos]);
    // Half the step and its reciprocal are computed once, replacing a division per sample. Both
    // are rounded to float, so close to a halfway point the result can differ from quantise, and
    // swapping the two forms can change output bits.
    const auto half = static_cast<double>(static_cast<float>(static_cast<double>(a) * 0.5));
    const auto inverse = static_cast<double>(static_cast<float>(1.0 / static_cast<double>(a)));
    for (int32_t i = pos; i < pos + count; ++i)
        out[i] = static_cast<float>(static_cast<double>(a) *
                                    std::floor((half + static_cast<double>(in1[i])) * inverse));
}

void ug_quantiser::process_input1_held(int32_t pos, int32_t count) noexcept {
    const float x = in1[pos];
    // The step moves here, so it is limited for each sample before it divides.
    for (int32_t i = pos; i < pos + count; ++i) out[i] = quantise(x, limit_step(in2[i]));
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv

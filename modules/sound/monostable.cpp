/*
 * Runs three engine modules that carry state from sample to sample: a fixed-length pulse
 * generator, a sampler and a level follower. on_plug_state_change picks the routine to run from
 * the stream states of the inputs, and the routines keep their progress in members so the next
 * piece carries on from it. The pulse generator and the sampler count static_fill_count down while
 * their inputs are held, then switch to the idle routine until a state change or a queued pulse
 * end sets them going again. The follower has no idle path.
 */
#include "modules/sound/monostable.h"

#include "common/interface_object.h"
#include "engine/signal_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kv {

// --- monostable ----------------------------------------------------------------------------------

namespace {
// The longest pulse in samples: far beyond any session, and never near overflowing a sample time.
constexpr int64_t longest_pulse = int64_t{1} << 62;
} // namespace

ug_monostable::ug_monostable() {
    set_sub_process(&ug_monostable::process);
}

void ug_monostable::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT, "",
              &in_);
    // Read only when a pulse starts, so it needs no buffer member.
    list_plug(plugs, plug_pulse_length, nullptr, "Pulse Length", DR_IN, DT_FSAMPLE, "0.1", "", IO_AUDIO_INPUT,
              "10 Volt = 1 Second", nullptr);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &out_);
}

// A change on "Pulse Length" returns early, so a running pulse keeps the end it was given. A held
// input is tested here, at the moment it changes, because process may already have gone idle.
void ug_monostable::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    rearm();
    if (c->input != plugs[plug_signal_in].get()) return;
    input_state_ = state;
    if (state == ST_RUN)
        set_sub_process(&ug_monostable::process);
    else
        check_trigger();
}

void ug_monostable::check_trigger() noexcept {
    // The gate has to come first in this condition: it updates level_ even while a pulse runs.
    // With the output test in front, an edge during a pulse would be missed and level_ would no
    // longer match the input that process scans.
    if (!hysteresis_gate(plugs[plug_signal_in]->get_current_sample(), level_) || !level_ ||
        output_value_ != 0.0f)
        return;
    output_value_ = 0.5f;
    set_sub_process(&ug_monostable::process);
    restart_static_fill();
    plugs[plug_signal_out]->transmit_state(clock, ST_STATIC);
    // Sample value 1.0 is 10 V, so the product is the length in samples: 1 V (0.1) at 48000 Hz
    // gives 4800.
    double length = static_cast<double>(plugs[plug_pulse_length]->get_current_sample()) *
                    static_cast<double>(sample_rate());
    if (!(length > 1.0)) length = 1.0; // 0 V or less, or a NaN: one sample
    pulse_end_ = clock + checked_float_to_int<int64_t>(length, 1, longest_pulse);
    if (length > static_cast<double>(block_size()))
        post_callback_event(pulse_end_, &ug_monostable::end_pulse_if_due);
}

void ug_monostable::end_pulse() noexcept {
    output_value_ = 0.0f;
    pulse_end_ = never_time;
    set_sub_process(&ug_monostable::process);
    restart_static_fill();
    plugs[plug_signal_out]->transmit_state(clock, ST_STATIC);
}

void ug_monostable::end_pulse_if_due() noexcept {
    if (clock >= pulse_end_) end_pulse();
}

// Splits the piece into runs of constant output. Each pass scans from i for the next threshold
// crossing, stops at the pulse end if that comes first, fills up to there and then handles the
// event. A rise exactly on the first sample after a pulse is seen by the following pass, after
// end_pulse has cleared the output, and so starts a new pulse.
void ug_monostable::process(int32_t pos, int32_t count) noexcept {
    const sample_time start = clock;
    const int32_t end = pos + count;
    int32_t i = pos;
    while (i < end) {
        const sample_time now = start + (i - pos);
        int32_t limit = end;
        // With 100 samples of pulse left and 256 of the piece, the run stops at i + 100. Clamping
        // in 64 bits before the cast keeps a far-off pulse end within int32_t, and an overdue one
        // gives an empty run.
        if (pulse_end_ != never_time)
            limit = static_cast<int32_t>(std::clamp<sample_time>(pulse_end_ - now, 0, end - i)) + i;
        // A NaN crosses neither threshold, so it keeps the level.
        int32_t j = i;
        if (level_)
            while (j < limit && !(in_[j] < falls_below)) ++j;
        else
            while (j < limit && !(in_[j] > rises_above)) ++j;
        std::fill(out_ + i, out_ + j, output_value_);
        // check_trigger and end_pulse read the input, stamp the output change and compute the new
        // end at clock, so it must stand on sample j before either is called.
        clock = start + (j - pos);
        if (input_state_ < ST_RUN) {
            static_fill_count -= j - i;
            // Going idle has to be decided before the two calls below: each may select process
            // again and restart the fill for a new output value.
            if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
        }
        // A crossing flips the level (scan and hysteresis share their thresholds) and its sample
        // starts the next run; a run cut at the pulse end ends the pulse. Either way the next
        // run moves on.
        if (j < limit) check_trigger();
        if (clock >= pulse_end_) end_pulse();
        i = j;
    }
}

// --- sample and hold -----------------------------------------------------------------------------

void ug_sample_hold::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_audio, nullptr, "Audio", DR_IN, DT_FSAMPLE, "8", "", IO_NO_POLYPHONY, "", nullptr);
    list_plug(plugs, plug_hold, nullptr, "Hold", DR_IN, DT_FSAMPLE, "8", "", IO_AUDIO_INPUT,
              "Freezes input signal on leading edge", nullptr);
    list_plug(plugs, plug_output, nullptr, "Output", DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
}

void ug_sample_hold::open() {
    ug_base::open();
    set_sub_process(&ug_sample_hold::process);
    audio_ = plugs[plug_audio]->get_sample_buffer();
    hold_ = plugs[plug_hold]->get_sample_buffer();
    out_ = plugs[plug_output]->get_sample_buffer();
}

// With "Hold" static, at most one sample is taken after the change and the output then stays put,
// even if "Audio" streams. That is why only a change on "Hold" is passed on to the output.
void ug_sample_hold::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    if (c->input == plugs[plug_hold].get()) plugs[plug_output]->transmit_state(time, state);
    if (plugs[plug_audio]->state == ST_RUN || plugs[plug_hold]->state == ST_RUN) {
        set_sub_process(&ug_sample_hold::process);
    } else {
        restart_static_fill();
        set_sub_process(&ug_sample_hold::sub_process_static);
    }
}

// With "Hold" at 0, 0.2, 0.3, 0, 0.1, audio is taken at the second and fifth samples; the third
// finds armed_ already cleared. The new value appears on the very sample that took it. A NaN on
// "Hold" compares false and therefore arms.
void ug_sample_hold::process(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        const bool h = hold_[i] > 0.0f;
        if (armed_ && h) {
            held_ = audio_[i];
            armed_ = false;
        } else if (!armed_ && !h) {
            armed_ = true;
        }
        out_[i] = held_;
    }
}

// Still goes through process, so a "Hold" level that has just changed is acted on while the output
// block is being filled.
void ug_sample_hold::sub_process_static(int32_t pos, int32_t count) noexcept {
    process(pos, count);
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

// --- peak follower -------------------------------------------------------------------------------

namespace {
// Denormal levels fall to 0 when this is added and taken away again.
constexpr float denormal_guard = 1e-18f;
} // namespace

ug_peak_det::ug_peak_det() {
    set_sub_process(&ug_peak_det::process_fixed_rates);
}

void ug_peak_det::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT,
              "Input signal", &in_);
    list_plug(plugs, plug_attack, nullptr, "Attack", DR_IN, DT_FSAMPLE, "8", "", IO_AUDIO_INPUT,
              "Rate at which current_level rises to track input level", &attack_in_);
    list_plug(plugs, plug_decay, nullptr, "Decay", DR_IN, DT_FSAMPLE, "7", "", IO_AUDIO_INPUT,
              "Rate at which current_level falls to track input level", &decay_in_);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "0", "", 0,
              "current_level Signal", &out_);
}

void ug_peak_det::open() {
    ug_base::open();
    plugs[plug_signal_out]->transmit_state(clock, ST_RUN);
}

// The factor is exp(-1/n), n being the time constant in samples. For t = 0.1 at 48000 Hz, n is 48
// and the factor about 0.979, so the distance to the target shrinks to 1/e in 48 samples.
float ug_peak_det::coefficient(float t) const noexcept {
    double time = t;
    if (!(time > 0.001)) time = 0.001; // 10 microseconds at the shortest; a NaN too
    return static_cast<float>(std::exp(-100.0 / (time * static_cast<double>(sample_rate()))));
}

// Held rates are turned into factors once here, sparing two exponentials a sample. If either rate
// streams, both are computed per sample from their buffers, and attack_ and decay_ go unused.
void ug_peak_det::on_plug_state_change(sample_time, connector* c, state_type) noexcept {
    if (c->input == plugs[plug_attack].get()) attack_ = coefficient(plugs[plug_attack]->get_current_sample());
    if (c->input == plugs[plug_decay].get()) decay_ = coefficient(plugs[plug_decay]->get_current_sample());
    if (plugs[plug_attack]->state == ST_RUN || plugs[plug_decay]->state == ST_RUN)
        set_sub_process(&ug_peak_det::process_varying_rates);
    else
        set_sub_process(&ug_peak_det::process_fixed_rates);
}

namespace {
// Moves level towards |x|, keeping the fraction k of the distance. From level 0 with x = -0.5 and
// an attack factor of 0.75, the result is 0.5 - 0.5 × 0.75 = 0.125.
inline float follow(float level, float x, float attack, float decay) noexcept {
    const float d = std::fabs(x);
    const float k = d > level ? attack : decay;
    const auto next = static_cast<float>(static_cast<double>(d) + (static_cast<double>(level) - d) * k);
    // The sum must be formed in double: there the guard swallows only values below roughly 1e-34,
    // while in float it would also wipe out small but normal levels.
    return static_cast<float>(static_cast<double>(next) + static_cast<double>(denormal_guard) -
                              static_cast<double>(denormal_guard));
}
// A NaN or infinite input would otherwise hold the level for good; checked once a block.
inline float peak_finite_or_zero(float level) noexcept {
    return std::isfinite(level) ? level : 0.0f;
}
} // namespace

void ug_peak_det::process_fixed_rates(int32_t pos, int32_t count) noexcept {
    float level = level_;
    for (int32_t i = pos; i < pos + count; ++i) out_[i] = level = follow(level, in_[i], attack_, decay_);
    // Only the stored level is reset, so the next piece starts again from 0.
    level_ = peak_finite_or_zero(level);
}

// Shares level_ with process_fixed_rates, so switching between the two leaves no jump in the
// output.
void ug_peak_det::process_varying_rates(int32_t pos, int32_t count) noexcept {
    float level = level_;
    for (int32_t i = pos; i < pos + count; ++i)
        out_[i] = level = follow(level, in_[i], coefficient(attack_in_[i]), coefficient(decay_in_[i]));
    level_ = peak_finite_or_zero(level);
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv

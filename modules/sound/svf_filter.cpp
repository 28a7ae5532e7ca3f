#include "modules/sound/svf_filter.h"

#include "common/interface_object.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kv {

namespace {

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

constexpr float max_resonance = 0.9992f;
// Below this the coefficient would stall the recursion.
constexpr float min_cutoff = 0.00001f;

double cutoff_entry(int32_t i, double rate) {
    const double hz = std::min(440.0 * std::exp2(i * 0.01953125 - 5.0), rate * 0.5);
    return hz / rate * two_pi_f;
}

// The largest cutoff coefficient that stays stable at each resonance (entry i for 512 r).
double limit_entry(int32_t i, double) {
    return 0.1 * (7.8 + i * (0.009 + i * 0.000025));
}

// (x + denormal_flush) - denormal_flush is x itself for every |x| above 2^-35 (checked over all
// floats), so above it the flush can be left out without changing a bit.
constexpr float flush_is_exact = 0x1p-35f;

struct svf_step {
    float low;
    float high;
    float band;
};

// One sample of the recursion; the states carry over as 32-bit floats.
inline svf_step step(float in, float f, float q, float& band, float& low) noexcept {
    low = low + f * band;
    const float high = in - q * band - low;
    band = flush(band + f * high);
    return {low, high, band};
}

// The flush is the longest link of the recursion's chain, and it leaves every band state above
// flush_is_exact unchanged. So a block runs first without it, and counts only if every band state
// stayed above that (no decay towards silence, no input of zeros, no NaN); otherwise the caller
// runs it again from the same states with the flush. Returns whether the block counts (the states
// are then updated). A damping of exactly 1 (the default resonance) saves a multiplication: b and
// 1 x b are the same number.
template <bool Low, bool UnitDamping>
bool run_unflushed(const float* in, float* out, int32_t count, float f, float damping, float& band,
                   float& low) noexcept {
    float b = band;
    float l = low;
    // The smallest band magnitude as its bit pattern (which orders as the magnitude does): the
    // check then runs on the integer units, beside the floating-point chain. A NaN passes over
    // the minimum but stays in the states to the end of the block.
    uint32_t smallest = std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity());
#pragma GCC unroll 4
    for (int32_t i = 0; i < count; ++i) {
        l = l + f * b;
        const float high = UnitDamping ? in[i] - b - l : in[i] - damping * b - l;
        b = b + f * high;
        smallest = std::min(smallest, std::bit_cast<uint32_t>(b) & 0x7FFFFFFFu);
        out[i] = Low ? l : high;
    }
    if (smallest <= std::bit_cast<uint32_t>(flush_is_exact) || std::isnan(b) || std::isnan(l)) return false;
    band = b;
    low = l;
    return true;
}

// The low-pass recursion of several filters side by side, each exactly as run_unflushed<true, ...>
// runs it alone: one filter's chain leaves the processor's units idle while it waits, and the
// others' chains fill them.
struct svf_lane {
    const float* in;
    float* out;
    float f;
    float q;
    float band;
    float low;
    bool counts;
};

template <int N, bool UnitDamping>
void run_unflushed_lows(svf_lane* lanes, int32_t count) noexcept {
    float b[N];
    float l[N];
    float f[N];
    float q[N];
    const float* in[N];
    float* out[N];
    uint32_t smallest[N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        b[k] = lanes[k].band;
        l[k] = lanes[k].low;
        f[k] = lanes[k].f;
        q[k] = lanes[k].q;
        in[k] = lanes[k].in;
        out[k] = lanes[k].out;
        smallest[k] = std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity());
    }
    for (int32_t i = 0; i < count; ++i) {
#pragma GCC unroll 4
        for (int k = 0; k < N; ++k) {
            l[k] = l[k] + f[k] * b[k];
            const float high = UnitDamping ? in[k][i] - b[k] - l[k] : in[k][i] - q[k] * b[k] - l[k];
            b[k] = b[k] + f[k] * high;
            smallest[k] = std::min(smallest[k], std::bit_cast<uint32_t>(b[k]) & 0x7FFFFFFFu);
            out[k][i] = l[k];
        }
    }
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        lanes[k].counts =
            smallest[k] > std::bit_cast<uint32_t>(flush_is_exact) && !std::isnan(b[k]) && !std::isnan(l[k]);
        if (lanes[k].counts) {
            lanes[k].band = b[k];
            lanes[k].low = l[k];
        }
    }
}

// The recursion with its flush, as the filter defines it.
template <bool Low>
void run_flushed(const float* in, float* out, int32_t count, float f, float damping, float& band,
                 float& low) noexcept {
    float b = band;
    float l = low;
#pragma GCC unroll 4
    for (int32_t i = 0; i < count; ++i) {
        const svf_step s = step(in[i], f, damping, b, l);
        out[i] = Low ? s.low : s.high;
    }
    band = b;
    low = l;
}

} // namespace

void ug_filter_sv::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal, nullptr, "Signal", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &in_);
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Controls the Filter's 'Cutoff'. 1 Volt per Octave", &pitch_);
    list_plug(plugs, plug_resonance, nullptr, "Resonance", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Emphasises the Cutoff frequency", &resonance_);
    list_plug(plugs, plug_low, nullptr, "Low Pass", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &low_out_);
    list_plug(plugs, plug_high, nullptr, "Hi Pass", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &high_out_);
    list_plug(plugs, plug_band, nullptr, "Band Pass", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &band_out_);
    list_plug(plugs, plug_reject, nullptr, "Band Reject", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &reject_out_);
    list_plug(plugs, plug_freq_scale, &freq_scale, "Freq Scale", DR_PARAMETER, DT_ENUM, "0",
              "1 Volt/Octave, 1 Volt/kHz ", 0,
              "Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

void ug_filter_sv::open() {
    // A constant input starts the filter settled at its value instead of ringing up from 0.
    post_callback_event(clock, &ug_filter_sv::preset_to_input);
    cutoff_table_ = &shared_filter_table("ug_filter_sv Cutoff", rate_tag(sample_rate()), &cutoff_entry);
    limit_table_ = &shared_filter_table("ug_filter_sv Resonance Limit", -1, &limit_entry);
    ug_base::open();
    set_sub_process(&ug_filter_sv::sub_process_all);
    low_pass_only = high_pass_only = false;
    if (!plugs[plug_band]->is_connected() && !plugs[plug_reject]->is_connected()) {
        low_pass_only = !plugs[plug_high]->is_connected();
        high_pass_only = !plugs[plug_low]->is_connected();
    }
}

void ug_filter_sv::preset_to_input() noexcept {
    drop_early_block();
    if (plugs[plug_signal]->state != ST_RUN) low = plugs[plug_signal]->get_current_sample();
}

void ug_filter_sv::resonance_of(float r, float& q_out, float& limit_out) const noexcept {
    if (!(r > 0.0f)) r = 0.0f;
    if (r >= max_resonance) r = max_resonance;
    q_out = 2.0f - 2.0f * r;
    limit_out = (*limit_table_)[static_cast<size_t>(checked_float_to_int<int32_t>(512.0f * r, 0, 511))];
}

float ug_filter_sv::cutoff_of(float p, float bound) const noexcept {
    float f = 0.0f;
    if (freq_scale == 1)
        f = static_cast<float>(p * 10000.0 * two_pi_f / sample_rate());
    else if (p >= 0.0f)
        f = read_pitch_table(*cutoff_table_, p);
    else
        f = static_cast<float>(pitch_to_hz(p) * two_pi_f / sample_rate());
    if (f != f) return bound;
    f = std::max(f, min_cutoff);
    return std::min(f, bound);
}

void ug_filter_sv::on_plug_state_change(sample_time time, connector* c, state_type) noexcept {
    drop_early_block();
    const int32_t plug = c->input->index;
    if (plug == plug_resonance) {
        resonance_of(plugs[plug_resonance]->get_current_sample(), q, limit);
        // Only lowered: a lower resonance leaves the cutoff until the pitch changes.
        F = std::min(F, limit);
    } else if (plug == plug_pitch || plug == plug_freq_scale) {
        F = cutoff_of(plugs[plug_pitch]->get_current_sample(), limit);
    } else if (plug == plug_signal) {
        for (int32_t o = plug_low; o <= plug_reject; ++o)
            plugs[static_cast<size_t>(o)]->transmit_state(time, ST_RUN);
    }
    choose_routine();
    if (settled) {
        settled = false;
        settle_check();
    }
}

void ug_filter_sv::choose_routine() noexcept {
    const bool pitch_streams = plugs[plug_pitch]->state == ST_RUN;
    // A streaming resonance, or a high pass with a streaming pitch, takes the general routine.
    set_sub_process(&ug_filter_sv::sub_process_all);
    if (plugs[plug_resonance]->state == ST_RUN) return;
    if (low_pass_only)
        set_sub_process(pitch_streams ? &ug_filter_sv::sub_process_lp_streaming
                                      : &ug_filter_sv::sub_process_lp_static);
    else if (high_pass_only && !pitch_streams)
        set_sub_process(&ug_filter_sv::sub_process_hp_static);
}

void ug_filter_sv::sub_process_all(int32_t pos, int32_t count) noexcept {
    drop_early_block();
    float b = band;
    float l = low;
    for (int32_t i = pos; i < pos + count; ++i) {
        float qi = 0.0f;
        float limit_i = 0.0f;
        resonance_of(resonance_[i], qi, limit_i);
        const svf_step s = step(in_[i], cutoff_of(pitch_[i], limit_i), qi, b, l);
        low_out_[i] = s.low;
        high_out_[i] = s.high;
        band_out_[i] = s.band;
        reject_out_[i] = s.high + s.low;
    }
    band = b;
    low = l;
}

void ug_filter_sv::sub_process_lp_streaming(int32_t pos, int32_t count) noexcept {
    drop_early_block();
    float b = band;
    float l = low;
    for (int32_t i = pos; i < pos + count; ++i)
        low_out_[i] = step(in_[i], cutoff_of(pitch_[i], limit), q, b, l).low;
    band = b;
    low = l;
}

// The voices of a polyphonic patch hold one filter each, and the scheduler runs them one after
// another. A filter in this routine also runs the block of the next few filters in the run list
// when nothing can come between: they run this routine too, at the same clock, with no event of
// theirs inside the block, their input already written for it and their output not their input.
// Each keeps its states from before, and when the scheduler then asks it for anything else than
// that block (an event came after all), it goes back to them and runs as if nothing had happened.
void ug_filter_sv::sub_process_lp_static(int32_t pos, int32_t count) noexcept {
    if (take_early_block(pos, count)) return;
    if (in_ == low_out_) {
        run_static<true>(pos, count);
        return;
    }
    constexpr int32_t group = 4;
    ug_filter_sv* members[group] = {this};
    int32_t n = 1;
    for (ug_base* next = run_next; n < group; next = next->run_next) {
        ug_filter_sv* m = early_partner(next, count);
        if (m == nullptr) break;
        members[n++] = m;
    }
    if (n == 1) {
        run_static<true>(pos, count);
        return;
    }
    svf_lane lanes[group];
    for (int32_t k = 0; k < n; ++k) {
        ug_filter_sv& m = *members[k];
        lanes[k] = {m.in_ + pos, m.low_out_ + pos, m.F, m.q, m.band, m.low, false};
        if (k > 0) {
            m.early_clock_ = m.clock;
            m.early_pos_ = pos;
            m.early_count_ = count;
            m.early_band_ = m.band;
            m.early_low_ = m.low;
        }
    }
    bool unit = true;
    for (int32_t k = 0; k < n; ++k) unit = unit && lanes[k].q == 1.0f;
    if (n == 4)
        unit ? run_unflushed_lows<4, true>(lanes, count) : run_unflushed_lows<4, false>(lanes, count);
    else if (n == 3)
        unit ? run_unflushed_lows<3, true>(lanes, count) : run_unflushed_lows<3, false>(lanes, count);
    else
        unit ? run_unflushed_lows<2, true>(lanes, count) : run_unflushed_lows<2, false>(lanes, count);
    for (int32_t k = 0; k < n; ++k) {
        ug_filter_sv& m = *members[k];
        if (lanes[k].counts) {
            m.band = lanes[k].band;
            m.low = lanes[k].low;
        } else {
            run_flushed<true>(m.in_ + pos, m.low_out_ + pos, count, m.F, m.q, m.band, m.low);
        }
    }
}

ug_filter_sv* ug_filter_sv::early_partner(ug_base* candidate, int32_t count) const noexcept {
    // The same routine: a state-variable filter with a fixed cutoff and only its low pass wired.
    const auto routine = static_cast<process_func>(&ug_filter_sv::sub_process_lp_static);
    if (candidate == nullptr || candidate->sub_process != routine) return nullptr;
    auto* m = static_cast<ug_filter_sv*>(candidate);
    const sample_time end = clock + count;
    // Its output must not be its own input or this filter's, which are read again for a block
    // that has to run with its flushes.
    if (m->clock != clock || m->early_clock_ >= 0 || m->in_ == m->low_out_ || m->low_out_ == in_)
        return nullptr;
    if (m->has_events() && m->first_event()->time < end) return nullptr;
    const UPlug& in = *m->plugs[plug_signal];
    if (!in.connectors.empty() && in.connectors[0]->output->owner->clock < end) return nullptr;
    return m;
}

bool ug_filter_sv::take_early_block(int32_t pos, int32_t count) noexcept {
    if (early_clock_ < 0) return false;
    const bool same = early_clock_ == clock && early_pos_ == pos && early_count_ == count;
    if (!same) {
        band = early_band_;
        low = early_low_;
    }
    early_clock_ = -1;
    return same;
}

void ug_filter_sv::drop_early_block() noexcept {
    if (early_clock_ < 0) return;
    band = early_band_;
    low = early_low_;
    early_clock_ = -1;
}

void ug_filter_sv::sub_process_hp_static(int32_t pos, int32_t count) noexcept {
    drop_early_block();
    run_static<false>(pos, count);
}

template <bool Low>
void ug_filter_sv::run_static(int32_t pos, int32_t count) noexcept {
    const float* in = in_ + pos;
    float* out = (Low ? low_out_ : high_out_) + pos;
    // An output that is also the input cannot be run twice.
    if (in != out) {
        const bool done = q == 1.0f ? run_unflushed<Low, true>(in, out, count, F, q, band, low)
                                    : run_unflushed<Low, false>(in, out, count, F, q, band, low);
        if (done) return;
    }
    run_flushed<Low>(in, out, count, F, q, band, low);
}

void ug_filter_sv::sub_process_settled(int32_t pos, int32_t count) noexcept {
    drop_early_block();
    std::fill_n(low_out_ + pos, count, low);
    std::fill_n(high_out_ + pos, count, 0.0f);
    std::fill_n(band_out_ + pos, count, 0.0f);
    std::fill_n(reject_out_ + pos, count, low);
    static_fill_count -= count;
    if (static_fill_count <= 0) {
        set_sub_process(&ug_base::sub_process_idle);
        for (int32_t o = plug_low; o <= plug_reject; ++o)
            plugs[static_cast<size_t>(o)]->transmit_state(clock + count, ST_STOP);
    }
}

void ug_filter_sv::settle_check() noexcept {
    drop_early_block();
    // An overflow (or a NaN input) must not leave the filter stuck.
    if (!std::isfinite(low)) low = 0.0f;
    if (!std::isfinite(band)) band = 0.0f;
    if (settled) return;
    const sample_time again = clock + rate_tag(sample_rate());
    if (plugs[plug_signal]->state == ST_RUN) {
        post_callback_event(again, &ug_filter_sv::settle_check);
        return;
    }
    const float in = plugs[plug_signal]->get_current_sample();
    const float low1 = low + F * band;
    const float band1 = flush(band + F * (in - q * band - low1));
    const float low2 = low1 + F * band1;
    if (!(low2 == low || std::fabs(low - in) + std::fabs(band) < 0.000001f)) {
        post_callback_event(again, &ug_filter_sv::settle_check);
        return;
    }
    low = in;
    band = 0.0f;
    settled = true;
    restart_static_fill();
    set_sub_process(&ug_filter_sv::sub_process_settled);
}

} // namespace kv

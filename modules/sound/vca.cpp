/*
 * Multiplies a signal by a gain that a volume input sets through a linear, an exponential or one
 * of two decibel curves. Each plug change picks the routine: a steady volume needs one gain,
 * computed from the formula when the change arrives; a moving one is converted sample by sample,
 * directly for the linear curve, otherwise from shared tables up to 1.0 and the formula above; a
 * constant result is filled in and the module goes idle. The tables are built in open, before
 * processing. The gain and linear loops exist once per instruction set, and one start-up choice
 * serves single VCAs and voice lanes alike.
 */
#include "modules/sound/vca.h"

#include "common/interface_object.h"
#include "engine/voice_lanes.h"
#include "modules/sound/sample_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <mutex>

namespace kv {

namespace {

// Near 1e-18 doubles lie about 2e-34 apart, so a smaller gain is lost in the sum and comes back as
// exactly 0, well before it could become a denormal float. Ordinary gains such as 0.5 are
// unchanged. The two operations must not be folded into one.
double flush_denormal(double g) noexcept {
    return (g + 1e-18) - 1e-18;
}

// A formula's gain held at the limit; an overflow (infinity) is past it too.
double held_gain(double g) noexcept {
    // The comparison is false for NaN, so a NaN gain also becomes the limit; vca_static_gain turns
    // a NaN volume away before it gets here.
    return g < static_cast<double>(vca_gain_limit) ? g : static_cast<double>(vca_gain_limit);
}

constexpr float largest = std::numeric_limits<float>::max();

// A product past the float range held at the largest float of its sign; NaN passes.
inline float held_product(float x) noexcept {
    x = x > largest ? largest : x;
    return x < -largest ? -largest : x;
}

// The exponent d falls by 5 per unit of x down to -4 at x = 0.2, then three times as fast: x = 0
// gives d = -5, bent to -7, so the gain there is 1e-7 and not 0.
double db_old_gain(double x) noexcept {
    double d = 5.0 * (x - 1.0);
    if (d < -4.0) d = 3.0 * (d + 4.0) - 4.0;
    return std::pow(10.0, d);
}

// Runs from 0 at x = 0 to 1 at x = 1, with the last factor scaling the curve to meet both ends; x
// = 0.5 gives about 0.18. Above 1 it climbs steeply: x = 2 gives about 21, which is why callers
// hold the result.
double exp_gain(double x) noexcept {
    return 1.0 - (1.0 - std::exp(-3.0 * (1.0 - x))) * (1.0 / (1.0 - std::exp(-3.0)));
}

// The slope doubles below x = 0.1, where d reaches -3.5 and the gain is 10^-1.75, about 0.018. At
// x = 0 the formula still gives about 0.0073, so silence has to be made separately by the table
// and by vca_static_gain.
double db_gain(double x) noexcept {
    double d = 3.8888888 * (x - 1.0);
    if (d < -3.5) d = 2.0 * (d + 3.5) - 3.5;
    return std::pow(10.0, d * 0.5);
}

struct vca_tables {
    // Interpolation at x = 1.0 reads entries 512 and 513, so the table needs one entry past the
    // end of its range.
    static constexpr int32_t entries = 514;
    static constexpr double step = 0.001953125; // 1/512

    // Built once, on first use, for every VCA of the program.
    static const vca_tables& shared();

    Uwavetable db_old;
    Uwavetable exp;
    Uwavetable db;
};

const vca_tables& vca_tables::shared() {
    static vca_tables t;
    static std::once_flag built;
    // call_once makes concurrent first callers wait until the tables are complete. The lambda
    // needs no capture because t is static.
    std::call_once(built, [] {
        t.db_old.set_size(entries);
        t.db.set_size(entries);
        t.exp.set_size(entries);
        // Both decibel formulas stay above 0 at x = 0, so entry 0 is set by hand and interpolation
        // fades to silence over the first 1/512. The exponential formula comes to about 0 by
        // itself and is filled from entry 0.
        t.db_old.set_value(0, 0.0f);
        t.db.set_value(0, 0.0f);
        for (int32_t i = 1; i < entries; ++i) {
            // This is 50 (x - 1), the curve of db_old_gain with d ten times larger: entry 256 (x =
            // 0.5) gives -25 and a gain of 10^-2.5, about 0.0032.
            double d = i * 0.09765625 - 50.0;
            if (d < -40.0) d = 3.0 * (d + 40.0) - 40.0;
            t.db_old.set_value(i, static_cast<float>(std::pow(10.0, d * 0.1)));
            t.db.set_value(i, static_cast<float>(db_gain(i * step)));
        }
        for (int32_t i = 0; i < entries; ++i) t.exp.set_value(i, static_cast<float>(exp_gain(i * step)));
        t.db_old.filled = true;
        t.db.filled = true;
        t.exp.filled = true;
    });
    return t;
}

// Table reading at 512 x (0 for a negative or NaN x); callers keep x at or below 1.0.
inline float table_gain(const float* table, float x) noexcept {
    // For x = 0.3, t is 153.6: the result lies 0.6 of the way from entry 153 to entry 154. The
    // test comes before the cast because converting NaN or a negative value would give no usable
    // index.
    const float t = x > 0.0f ? x * 512.0f : 0.0f;
    const auto k = static_cast<int32_t>(t);
    const float f = t - static_cast<float>(k);
    return table[k] + (table[k + 1] - table[k]) * f;
}
} // namespace

const Uwavetable& vca_db_old_table() {
    return vca_tables::shared().db_old;
}
const Uwavetable& vca_exp_table() {
    return vca_tables::shared().exp;
}
const Uwavetable& vca_db_table() {
    return vca_tables::shared().db;
}

// The bare curve, without the silence at x = 0 or the fade below 0.001 that vca_static_gain adds:
// x = 0 gives about 0.0073 here.
float vca_db_formula(float x) noexcept {
    return static_cast<float>(flush_denormal(held_gain(db_gain(x))));
}

float vca_static_gain(float x, int32_t curve) noexcept {
    // Written as a negated comparison so that NaN leaves here too, along with zero and negative
    // volumes.
    if (!(x > 0.0f)) return 0.0f;
    const double v = x;
    double g = v;
    switch (curve) {
    case vca_db_old:
        g = db_old_gain(v);
        break;
    case vca_exponential:
        g = exp_gain(v);
        break;
    case vca_db:
        g = db_gain(v);
        break;
    default:
        break; // Linear, and values the curve list cannot give
    }
    // Fades every curve to 0 over the last thousandth, so the decibel curves do not jump to
    // silence at x = 0. The factor is 1 at x = 0.001, where the fade joins the plain curve, and
    // 0.5 at x = 0.0005.
    if (x < 0.001f) g = g * v * 1000.0;
    return static_cast<float>(flush_denormal(held_gain(g)));
}

ug_vca::ug_vca() {
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_vca::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal, nullptr, "Signal", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY,
              "The 2 inputs are Multiplied (Ring Modulated). Then 'normalised' eg 5V multiplied by 2 V "
              "= 1V, (5 * 2 ) / 10 ",
              &signal_);
    list_plug(plugs, plug_volume, nullptr, "Volume", DR_IN, DT_FSAMPLE, "8", "", IO_AUDIO_INPUT, "",
              &volume_);
    list_plug(plugs, plug_output, nullptr, "Output", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    list_plug(plugs, plug_response_curve, &curve, "Response Curve", DR_IN, DT_ENUM, "1",
              "Exponential=1,Linear,Decibel,Decibel (old)=0", 0,
              "In db mode: 10V to 2V gives 0 to -40db, 2V to 0v gives -40db to -70db (silence)", nullptr);
}

void ug_vca::open() {
    // Building the tables here keeps their allocation out of select_table, which is noexcept and
    // runs again on each curve change.
    vca_tables::shared();
    select_table();
    ug_base::open();
}

// Both inputs must carry the flag; one marked input is not enough.
bool ug_vca::has_marked_input() {
    return (plugs[plug_signal]->flags & PF_VOICE_SIGNAL) != 0 &&
           (plugs[plug_volume]->flags & PF_VOICE_SIGNAL) != 0;
}

// A null table_ stands for the linear curve and for unlisted values, and on_plug_state_change then
// avoids the table routine. The pointers stay valid because the shared tables are static and are
// not resized once built.
void ug_vca::select_table() noexcept {
    const vca_tables& t = vca_tables::shared();
    switch (curve) {
    case vca_db_old:
        table_ = t.db_old.data.get();
        break;
    case vca_exponential:
        table_ = t.exp.data.get();
        break;
    case vca_db:
        table_ = t.db.data.get();
        break;
    default:
        table_ = nullptr;
        break;
    }
}

void ug_vca::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    UPlug* signal = plugs[plug_signal].get();
    UPlug* volume = plugs[plug_volume].get();
    if (c->input == plugs[plug_response_curve].get()) {
        // The table and the gain both depend on the curve, so both are renewed even if the volume
        // has not moved.
        select_table();
        gain = vca_static_gain(volume->get_current_sample(), curve);
    }
    // While the volume runs, the gain is worked out per sample instead and this member is left as
    // it was.
    if (c->input == volume && state != ST_RUN) gain = vca_static_gain(volume->get_current_sample(), curve);
    state_type out = std::max(signal->state, volume->state);
    // A steady zero signal gives zero whatever the volume does, since gains are held at a limit
    // and cannot be infinite.
    if (signal->state != ST_RUN && signal->get_current_sample() == 0.0f) out = ST_STATIC;
    if (volume->state != ST_RUN) {
        const float v = volume->get_current_sample();
        // NaN gives silence too: its gain is 0.
        const bool silent = curve == vca_linear ? (v == 0.0f || v != v) : !(v > 0.0f);
        // With the gain at zero even a running signal gives a constant output, so the module may
        // go idle.
        if (silent) out = ST_STATIC;
    }
    if (out == ST_RUN) {
        // The order matters: a steady volume takes the single-gain loop for every curve, and
        // table_ must be known to be non-null before the curve routine is chosen.
        if (volume->state != ST_RUN)
            set_sub_process(&ug_vca::sub_process_gain);
        else if (curve == vca_linear || table_ == nullptr)
            set_sub_process(&ug_vca::sub_process_linear);
        else
            set_sub_process(&ug_vca::sub_process_curve);
    } else {
        set_sub_process(&ug_vca::sub_process_static);
        // The count starts afresh on each change, so the new constant is written over the whole
        // fill length before the module idles.
        restart_static_fill();
    }
    plugs[plug_output]->transmit_state(time, out);
}

namespace {

// held_product over a register, in the processor's min and max, which give the second operand
// for a NaN as held_product keeps it (a compare and a blend each, as the compiler writes the
// comparisons). Not forced in line: each joins its loop once that loop is in the function built
// for its set.
inline void hold_lanes(sample_lanes& x, const sample_lanes& high, const sample_lanes& low) noexcept {
    // x must stay the second operand of both calls: the other way round, a NaN sample would come
    // out as a limit.
    x = _mm_max_ps(low, _mm_min_ps(high, x));
}
KV_TARGET_AVX2 inline void hold_lanes(sample_lanes8& x, const sample_lanes8& high,
                                      const sample_lanes8& low) noexcept {
    x = _mm256_max_ps(low, _mm256_min_ps(high, x));
}
// (This compiler's AVX-512 min and max trip its own uninitialised-value warning.)
KV_TARGET_AVX512 inline void hold_lanes(sample_lanes16& x, const sample_lanes16& high,
                                        const sample_lanes16& low) noexcept {
    x = high < x ? high : x;
    x = low > x ? low : x;
}

// out = g x in, held to the float range, a register of V at a time, then sample by sample; every
// lane is the one-sample arithmetic.
template <class V>
__attribute__((always_inline)) inline void gain_body(float g, const float* in, float* out,
                                                     int32_t count) noexcept {
    // W is the number of floats in a register. With W = 8, a count of 19 takes two registers and
    // then three single samples.
    constexpr int32_t W = sizeof(V) / sizeof(float);
    V gv;
    V high;
    V low;
    for (int32_t j = 0; j < W; ++j) {
        gv[j] = g;
        high[j] = largest;
        low[j] = -largest;
    }
    int32_t i = 0;
#pragma GCC unroll 4
    for (; i + W <= count; i += W) {
        V x;
        // Copying through memcpy lets a block start at any sample, since in + i need not be
        // aligned to the register.
        std::memcpy(&x, in + i, sizeof x);
        x = gv * x;
        hold_lanes(x, high, low);
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < count; ++i) out[i] = held_product(g * in[i]);
}

// The one-sample linear gain: a NaN or negative volume gives silence, one past the limit the limit.
inline float linear_gain(float v) noexcept {
    v = v > 0.0f ? v : 0.0f;
    return v < vca_gain_limit ? v : vca_gain_limit;
}

// out = in x linear_gain(volume), held to the float range, as gain_body.
template <class V>
__attribute__((always_inline)) inline void linear_body(const float* in, const float* volume, float* out,
                                                       int32_t count) noexcept {
    constexpr int32_t W = sizeof(V) / sizeof(float);
    const V zero{};
    V limit;
    V high;
    V low;
    for (int32_t j = 0; j < W; ++j) {
        limit[j] = vca_gain_limit;
        high[j] = largest;
        low[j] = -largest;
    }
    int32_t i = 0;
#pragma GCC unroll 4
    for (; i + W <= count; i += W) {
        V x;
        V v;
        std::memcpy(&x, in + i, sizeof x);
        std::memcpy(&v, volume + i, sizeof v);
        // NaN compares false and becomes zero, as in linear_gain; the comparison must stay this
        // way round for the lanes and the tail to agree.
        v = v > zero ? v : zero;
        x = x * (v < limit ? v : limit);
        hold_lanes(x, high, low);
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < count; ++i) out[i] = held_product(in[i] * linear_gain(volume[i]));
}

// Several VCAs' blocks in one call: the loop's constants set up once, no call per block.
template <class V>
__attribute__((always_inline)) inline void
gain_many_body(const float* g, const float* const* in, float* const* out, int32_t n, int32_t count) noexcept {
    for (int32_t k = 0; k < n; ++k) gain_body<V>(g[k], in[k], out[k], count);
}

// Each member's block is finished before the next one starts, so n may be any number and the
// members' samples are not interleaved.
template <class V>
__attribute__((always_inline)) inline void linear_many_body(const float* const* in,
                                                            const float* const* volume, float* const* out,
                                                            int32_t n, int32_t count) noexcept {
    for (int32_t k = 0; k < n; ++k) linear_body<V>(in[k], volume[k], out[k], count);
}

using gain_many_func = void (*)(const float*, const float* const*, float* const*, int32_t, int32_t) noexcept;
using linear_many_func = void (*)(const float* const*, const float* const*, float* const*, int32_t,
                                  int32_t) noexcept;

// These wrappers carry the instruction-set attribute, and the bodies are forced in line so that
// they are compiled for that set. Calling one on a processor without the set would fault, so they
// are reached through vca_loops_for.
KV_TARGET_AVX512 void gain_many_avx512(const float* g, const float* const* in, float* const* out, int32_t n,
                                       int32_t count) noexcept {
    gain_many_body<sample_lanes16>(g, in, out, n, count);
}
KV_TARGET_AVX2 void gain_many_avx2(const float* g, const float* const* in, float* const* out, int32_t n,
                                   int32_t count) noexcept {
    gain_many_body<sample_lanes8>(g, in, out, n, count);
}
void gain_many_baseline(const float* g, const float* const* in, float* const* out, int32_t n,
                        int32_t count) noexcept {
    gain_many_body<sample_lanes>(g, in, out, n, count);
}
KV_TARGET_AVX512 void linear_many_avx512(const float* const* in, const float* const* volume,
                                         float* const* out, int32_t n, int32_t count) noexcept {
    linear_many_body<sample_lanes16>(in, volume, out, n, count);
}
KV_TARGET_AVX2 void linear_many_avx2(const float* const* in, const float* const* volume, float* const* out,
                                     int32_t n, int32_t count) noexcept {
    linear_many_body<sample_lanes8>(in, volume, out, n, count);
}
void linear_many_baseline(const float* const* in, const float* const* volume, float* const* out, int32_t n,
                          int32_t count) noexcept {
    linear_many_body<sample_lanes>(in, volume, out, n, count);
}

KV_TARGET_AVX512 void gain_avx512(float g, const float* in, float* out, int32_t count) noexcept {
    gain_body<sample_lanes16>(g, in, out, count);
}
KV_TARGET_AVX2 void gain_avx2(float g, const float* in, float* out, int32_t count) noexcept {
    gain_body<sample_lanes8>(g, in, out, count);
}
void gain_baseline(float g, const float* in, float* out, int32_t count) noexcept {
    gain_body<sample_lanes>(g, in, out, count);
}

KV_TARGET_AVX512 void linear_avx512(const float* in, const float* volume, float* out,
                                    int32_t count) noexcept {
    linear_body<sample_lanes16>(in, volume, out, count);
}
KV_TARGET_AVX2 void linear_avx2(const float* in, const float* volume, float* out, int32_t count) noexcept {
    linear_body<sample_lanes8>(in, volume, out, count);
}
void linear_baseline(const float* in, const float* volume, float* out, int32_t count) noexcept {
    linear_body<sample_lanes>(in, volume, out, count);
}

// The four pointers for one instruction set travel together, so single VCAs and lanes run the same
// loop body.
struct vca_loops {
    scale_loop gain; // out = g x in, held to the float range
    void (*linear)(const float*, const float*, float*, int32_t) noexcept;
    gain_many_func gain_many;
    linear_many_func linear_many;
    // The fastest this processor runs, picked once at start-up.
    static const vca_loops best;
};

vca_loops vca_loops_for(vector_isa isa) noexcept {
    // A set the processor lacks falls straight back to the baseline, not to the next lower set:
    // asking for AVX-512 on an AVX2 machine gives the baseline loops.
    if (!runs_vector_isa(isa)) isa = vector_isa::baseline;
    switch (isa) {
    case vector_isa::avx512:
        return {&gain_avx512, &linear_avx512, &gain_many_avx512, &linear_many_avx512};
    case vector_isa::avx2:
        return {&gain_avx2, &linear_avx2, &gain_many_avx2, &linear_many_avx2};
    case vector_isa::baseline:
        break;
    }
    return {&gain_baseline, &linear_baseline, &gain_many_baseline, &linear_many_baseline};
}

// Set by an initialiser that runs at start-up, so a static object in another source file must not
// process a VCA from its own constructor.
const vca_loops vca_loops::best = vca_loops_for(best_vector_isa());

} // namespace

void vca_gain_loop(vector_isa isa, float g, const float* in, float* out, int32_t count) noexcept {
    vca_loops_for(isa).gain(g, in, out, count);
}

void vca_linear_loop(vector_isa isa, const float* in, const float* volume, float* out,
                     int32_t count) noexcept {
    vca_loops_for(isa).linear(in, volume, out, count);
}

// Uses the gain stored by the last plug change, which holds for the whole block because the volume
// is steady.
void ug_vca::sub_process_gain(int32_t pos, int32_t count) noexcept {
    vca_loops::best.gain(gain, signal_ + pos, out_ + pos, count);
}

void ug_vca::sub_process_linear(int32_t pos, int32_t count) noexcept {
    vca_loops::best.linear(signal_ + pos, volume_ + pos, out_ + pos, count);
}

// The copies of a voice's VCA share one call of the chosen loop: no call through each copy's
// routine pointer, and the loop's constants are set up once for all of them.
void ug_vca::gain_lanes(ug_base* const* members, int32_t n, int32_t pos, int32_t count) noexcept {
    float g[lane_group::max_lanes];
    const float* in[lane_group::max_lanes];
    float* out[lane_group::max_lanes];
    for (int32_t k = 0; k < n; ++k) {
        const auto* m = static_cast<const ug_vca*>(members[k]);
        g[k] = m->gain;
        in[k] = m->signal_ + pos;
        out[k] = m->out_ + pos;
    }
    vca_loops::best.gain_many(g, in, out, n, count);
}

// Unlike gain_lanes it passes each member's volume buffer, from which the loop works out a gain
// per sample.
void ug_vca::linear_lanes(ug_base* const* members, int32_t n, int32_t pos, int32_t count) noexcept {
    const float* in[lane_group::max_lanes];
    const float* volume[lane_group::max_lanes];
    float* out[lane_group::max_lanes];
    for (int32_t k = 0; k < n; ++k) {
        const auto* m = static_cast<const ug_vca*>(members[k]);
        in[k] = m->signal_ + pos;
        volume[k] = m->volume_ + pos;
        out[k] = m->out_ + pos;
    }
    vca_loops::best.linear_many(in, volume, out, n, count);
}

void ug_vca::sub_process_curve(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        const float x = volume_[i];
        // The tables end just past 1.0, so a louder sample such as 1.2 goes through the formula.
        // NaN fails the comparison and reads entry 0 in table_gain.
        const float g = x > 1.0f ? vca_static_gain(x, curve) : table_gain(table_, x);
        out_[i] = held_product(g * signal_[i]);
    }
}

// Pairs a block routine with the function that runs it for several members. The curve routine has
// no joint loop and is simply called for each member in turn; the static routine has no entry.
lane_routine_table ug_vca::lane_routines() const noexcept {
    static constexpr lane_routine routines[] = {
        {static_cast<process_func>(&ug_vca::sub_process_gain), &ug_vca::gain_lanes},
        {static_cast<process_func>(&ug_vca::sub_process_linear), &ug_vca::linear_lanes},
        {static_cast<process_func>(&ug_vca::sub_process_curve),
         &one_after_another<ug_vca, &ug_vca::sub_process_curve>}};
    // The count must match the number of entries in routines.
    return {routines, 3};
}

void ug_vca::sub_process_static(int32_t pos, int32_t count) noexcept {
    // One product serves the whole block: this routine is installed only when the output is
    // constant, so the first sample speaks for the rest.
    const float v = held_product(signal_[pos] * gain);
    std::fill(out_ + pos, out_ + pos + count, v);
    // The count may go below zero: with 100 samples left and blocks of 64, the second call reaches
    // -28 and the module goes idle.
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

} // namespace kv

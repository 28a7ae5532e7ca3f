#include "modules/sound/math_base.h"

#include "common/interface_object.h"
#include "modules/sound/sample_lanes.h"
#include "modules/sound/vector_isa.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>

namespace kv {

namespace {
// Scale factors between volts and samples, as 32-bit floats; products are formed in double and
// rounded once when stored.
constexpr float ten = 10.0f;
constexpr float tenth = 0.1f;

constexpr uint32_t exponent_mask = 0x7F800000u;
constexpr uint32_t fraction_mask = 0x007FFFFFu;
} // namespace

// --- two-input base ------------------------------------------------------------------------------

void ug_math_base::list_math_plugs(InterfaceObjectArray& plugs, int32_t input1_flags, const char* input1_help,
                                   int32_t input2_flags) {
    list_plug(plugs, plug_input_1, nullptr, "Input 1", DR_IN, DT_FSAMPLE, "8", "", input1_flags, input1_help,
              &in1);
    list_plug(plugs, plug_input_2, nullptr, "Input 2", DR_IN, DT_FSAMPLE, "8", "", input2_flags, "", &in2);
    list_plug(plugs, plug_output, nullptr, "Output", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
}

bool ug_math_base::has_marked_input() {
    return plugs.size() >= 2 && (plugs[plug_input_1]->flags & PF_VOICE_SIGNAL) &&
           (plugs[plug_input_2]->flags & PF_VOICE_SIGNAL);
}

void ug_math_base::on_plug_state_change(sample_time time, connector*, state_type) noexcept {
    const state_type s1 = plugs[plug_input_1]->state;
    const state_type s2 = plugs[plug_input_2]->state;
    state_type s = std::max(s1, s2);
    if (zero_short_cut) {
        // -0.0 compares equal to 0.0; a NaN does not.
        if (s1 < ST_RUN && plugs[plug_input_1]->get_current_sample() == 0.0f) s = ST_STATIC;
        if (s2 < ST_RUN && plugs[plug_input_2]->get_current_sample() == 0.0f) s = ST_STATIC;
    }
    if (s == ST_RUN) {
        use_shared_output_blocks();
        const held_routines& r = routines();
        const routine_pair& chosen = s1 < ST_RUN   ? r.input1_held
                                     : s2 < ST_RUN ? r.input2_held
                                                   : r.both_streaming;
        sub_process.install(chosen.member, chosen.plain);
    } else {
        // The settled sample must outlast this module's turns.
        keep_own_output_blocks();
        set_sub_process(&ug_math_base::sub_process_one_shot);
        restart_static_fill();
    }
    plugs[plug_output]->transmit_state(time, s);
}

void ug_math_base::sub_process_one_shot(int32_t pos, int32_t count) noexcept {
    (this->*routines().input2_held.member)(pos, 1);
    held_value = out[pos];
    set_sub_process(&ug_math_base::sub_process_hold);
    if (count > 1) sub_process_hold(pos + 1, count - 1);
}

void ug_math_base::sub_process_hold(int32_t pos, int32_t count) noexcept {
    std::fill_n(out + pos, count, held_value);
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

// --- divide --------------------------------------------------------------------------------------

void ug_math_div::list_plugs(InterfaceObjectArray& plugs) {
    list_math_plugs(plugs, IO_NO_POLYPHONY, "Input 1 is Divided by Input 2", IO_AUDIO_INPUT);
}

const ug_math_base::held_routines& ug_math_div::routines() const noexcept {
    return held_routines_of<ug_math_div>;
}

void ug_math_div::process_both_streaming(int32_t pos, int32_t count) noexcept {
    const float* a = in1 + pos;
    const float* b = in2 + pos;
    float* y = out + pos;
    for (int32_t i = 0; i < count; ++i)
        y[i] = static_cast<float>(static_cast<double>(a[i]) / static_cast<double>(b[i]) *
                                  static_cast<double>(tenth));
}

void ug_math_div::process_input2_held(int32_t pos, int32_t count) noexcept {
    const float k = static_cast<float>(static_cast<double>(tenth) / static_cast<double>(in2[pos]));
    const float* a = in1 + pos;
    float* y = out + pos;
    for (int32_t i = 0; i < count; ++i) y[i] = k * a[i];
}

void ug_math_div::process_input1_held(int32_t pos, int32_t count) noexcept {
    const float k = static_cast<float>(static_cast<double>(in1[pos]) * static_cast<double>(tenth));
    const float* b = in2 + pos;
    float* y = out + pos;
    for (int32_t i = 0; i < count; ++i) y[i] = k / b[i];
}

// --- multiply ------------------------------------------------------------------------------------

void ug_math_mult::list_plugs(InterfaceObjectArray& plugs) {
    list_math_plugs(plugs, IO_NO_POLYPHONY, "The 2 inputs are Multiplied", IO_AUDIO_INPUT);
}

namespace {
// b × a × 10 rounded once: the product of two floats is exact in double.
inline float times_ten(float a, float b) noexcept {
    return static_cast<float>(static_cast<double>(b) * static_cast<double>(a) * static_cast<double>(ten));
}

// The loops below give the same bits as times_ten, several samples at a time. Every intermediate
// product is exact in double (a float has 24 significant bits and 10 has 3, so b × a × 10 needs
// at most 51 of the 53), which is why grouping them differently, or forming k × 10 of a held
// input once, cannot change the one rounding to float at the end. Operand order stays as in
// times_ten so that a NaN passes through with the same payload. Each loop is built for
// processors with AVX-512, with AVX2 and for the rest, and the best one is picked when the
// program starts. A step reads all its samples before it writes any, so y may be a, b or x itself
// (never a partly overlapping block).
using double4 = double __attribute__((vector_size(32)));

// Sixteen samples a step: a block of 64 samples takes four steps, and the loop's own counting
// and branching, which a step of four repeats sixteen times, nearly goes.
constexpr int32_t wide_step = 16;

// y = b × a × 10.
__attribute__((always_inline)) inline void multiply_streams_body(const float* a, const float* b, float* y,
                                                                 int32_t count) noexcept {
    const double4 tens = {ten, ten, ten, ten};
    int32_t i = 0;
    for (; i + wide_step <= count; i += wide_step) {
        const double4 p0 = __builtin_convertvector(load_lanes(b + i), double4) *
                           __builtin_convertvector(load_lanes(a + i), double4) * tens;
        const double4 p1 = __builtin_convertvector(load_lanes(b + i + 4), double4) *
                           __builtin_convertvector(load_lanes(a + i + 4), double4) * tens;
        const double4 p2 = __builtin_convertvector(load_lanes(b + i + 8), double4) *
                           __builtin_convertvector(load_lanes(a + i + 8), double4) * tens;
        const double4 p3 = __builtin_convertvector(load_lanes(b + i + 12), double4) *
                           __builtin_convertvector(load_lanes(a + i + 12), double4) * tens;
        store_lanes(y + i, __builtin_convertvector(p0, sample_lanes));
        store_lanes(y + i + 4, __builtin_convertvector(p1, sample_lanes));
        store_lanes(y + i + 8, __builtin_convertvector(p2, sample_lanes));
        store_lanes(y + i + 12, __builtin_convertvector(p3, sample_lanes));
    }
    for (; i + 4 <= count; i += 4)
        store_lanes(y + i,
                    __builtin_convertvector(__builtin_convertvector(load_lanes(b + i), double4) *
                                                __builtin_convertvector(load_lanes(a + i), double4) * tens,
                                            sample_lanes));
    for (; i < count; ++i) y[i] = times_ten(a[i], b[i]);
}

// y = k10 × x, k10 = k × 10 formed in double; the held input k is the first factor of times_ten.
__attribute__((always_inline)) inline void multiply_held_first_body(double k10, const float* x, float* y,
                                                                    int32_t count) noexcept {
    const double4 k = {k10, k10, k10, k10};
    int32_t i = 0;
    for (; i + wide_step <= count; i += wide_step) {
        const double4 p0 = k * __builtin_convertvector(load_lanes(x + i), double4);
        const double4 p1 = k * __builtin_convertvector(load_lanes(x + i + 4), double4);
        const double4 p2 = k * __builtin_convertvector(load_lanes(x + i + 8), double4);
        const double4 p3 = k * __builtin_convertvector(load_lanes(x + i + 12), double4);
        store_lanes(y + i, __builtin_convertvector(p0, sample_lanes));
        store_lanes(y + i + 4, __builtin_convertvector(p1, sample_lanes));
        store_lanes(y + i + 8, __builtin_convertvector(p2, sample_lanes));
        store_lanes(y + i + 12, __builtin_convertvector(p3, sample_lanes));
    }
    for (; i + 4 <= count; i += 4)
        store_lanes(y + i, __builtin_convertvector(k * __builtin_convertvector(load_lanes(x + i), double4),
                                                   sample_lanes));
    for (; i < count; ++i) y[i] = static_cast<float>(k10 * static_cast<double>(x[i]));
}

// y = x × k10: the streaming input is the first factor of times_ten.
__attribute__((always_inline)) inline void multiply_held_second_body(double k10, const float* x, float* y,
                                                                     int32_t count) noexcept {
    const double4 k = {k10, k10, k10, k10};
    int32_t i = 0;
    for (; i + wide_step <= count; i += wide_step) {
        const double4 p0 = __builtin_convertvector(load_lanes(x + i), double4) * k;
        const double4 p1 = __builtin_convertvector(load_lanes(x + i + 4), double4) * k;
        const double4 p2 = __builtin_convertvector(load_lanes(x + i + 8), double4) * k;
        const double4 p3 = __builtin_convertvector(load_lanes(x + i + 12), double4) * k;
        store_lanes(y + i, __builtin_convertvector(p0, sample_lanes));
        store_lanes(y + i + 4, __builtin_convertvector(p1, sample_lanes));
        store_lanes(y + i + 8, __builtin_convertvector(p2, sample_lanes));
        store_lanes(y + i + 12, __builtin_convertvector(p3, sample_lanes));
    }
    for (; i + 4 <= count; i += 4)
        store_lanes(y + i, __builtin_convertvector(__builtin_convertvector(load_lanes(x + i), double4) * k,
                                                   sample_lanes));
    for (; i < count; ++i) y[i] = static_cast<float>(static_cast<double>(x[i]) * k10);
}

// Eight samples to a register, two registers a step; what is left goes to the loops above. The
// compiler's own conversion intrinsics start from an undefined register, which it then reports
// as maybe uninitialised.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
KV_TARGET_AVX512 void multiply_streams_avx512(const float* a, const float* b, float* y,
                                              int32_t count) noexcept {
    const __m512d tens = _mm512_set1_pd(ten);
    int32_t i = 0;
    for (; i + wide_step <= count; i += wide_step) {
        const __m512d p0 = _mm512_mul_pd(
            _mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(b + i)), _mm512_cvtps_pd(_mm256_loadu_ps(a + i))),
            tens);
        const __m512d p1 = _mm512_mul_pd(_mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(b + i + 8)),
                                                       _mm512_cvtps_pd(_mm256_loadu_ps(a + i + 8))),
                                         tens);
        _mm256_storeu_ps(y + i, _mm512_cvtpd_ps(p0));
        _mm256_storeu_ps(y + i + 8, _mm512_cvtpd_ps(p1));
    }
    multiply_streams_body(a + i, b + i, y + i, count - i);
}
KV_TARGET_AVX512 void multiply_held_first_avx512(double k10, const float* x, float* y,
                                                 int32_t count) noexcept {
    const __m512d k = _mm512_set1_pd(k10);
    int32_t i = 0;
    for (; i + wide_step <= count; i += wide_step) {
        const __m512d p0 = _mm512_mul_pd(k, _mm512_cvtps_pd(_mm256_loadu_ps(x + i)));
        const __m512d p1 = _mm512_mul_pd(k, _mm512_cvtps_pd(_mm256_loadu_ps(x + i + 8)));
        _mm256_storeu_ps(y + i, _mm512_cvtpd_ps(p0));
        _mm256_storeu_ps(y + i + 8, _mm512_cvtpd_ps(p1));
    }
    multiply_held_first_body(k10, x + i, y + i, count - i);
}
KV_TARGET_AVX512 void multiply_held_second_avx512(double k10, const float* x, float* y,
                                                  int32_t count) noexcept {
    const __m512d k = _mm512_set1_pd(k10);
    int32_t i = 0;
    for (; i + wide_step <= count; i += wide_step) {
        const __m512d p0 = _mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(x + i)), k);
        const __m512d p1 = _mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(x + i + 8)), k);
        _mm256_storeu_ps(y + i, _mm512_cvtpd_ps(p0));
        _mm256_storeu_ps(y + i + 8, _mm512_cvtpd_ps(p1));
    }
    multiply_held_second_body(k10, x + i, y + i, count - i);
}
#pragma GCC diagnostic pop

// Four samples to a register, four registers a step, in the instructions that widen and narrow
// a whole register at once.
KV_TARGET_AVX2 void multiply_streams_avx2(const float* a, const float* b, float* y, int32_t count) noexcept {
    const __m256d tens = _mm256_set1_pd(ten);
    int32_t i = 0;
    for (; i + wide_step <= count; i += wide_step) {
        const __m256d p0 = _mm256_mul_pd(
            _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(b + i)), _mm256_cvtps_pd(_mm_loadu_ps(a + i))), tens);
        const __m256d p1 = _mm256_mul_pd(
            _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(b + i + 4)), _mm256_cvtps_pd(_mm_loadu_ps(a + i + 4))),
            tens);
        const __m256d p2 = _mm256_mul_pd(
            _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(b + i + 8)), _mm256_cvtps_pd(_mm_loadu_ps(a + i + 8))),
            tens);
        const __m256d p3 = _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(b + i + 12)),
                                                       _mm256_cvtps_pd(_mm_loadu_ps(a + i + 12))),
                                         tens);
        _mm_storeu_ps(y + i, _mm256_cvtpd_ps(p0));
        _mm_storeu_ps(y + i + 4, _mm256_cvtpd_ps(p1));
        _mm_storeu_ps(y + i + 8, _mm256_cvtpd_ps(p2));
        _mm_storeu_ps(y + i + 12, _mm256_cvtpd_ps(p3));
    }
    multiply_streams_body(a + i, b + i, y + i, count - i);
}
KV_TARGET_AVX2 void multiply_held_first_avx2(double k10, const float* x, float* y, int32_t count) noexcept {
    const __m256d k = _mm256_set1_pd(k10);
    int32_t i = 0;
    for (; i + wide_step <= count; i += wide_step) {
        const __m256d p0 = _mm256_mul_pd(k, _mm256_cvtps_pd(_mm_loadu_ps(x + i)));
        const __m256d p1 = _mm256_mul_pd(k, _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4)));
        const __m256d p2 = _mm256_mul_pd(k, _mm256_cvtps_pd(_mm_loadu_ps(x + i + 8)));
        const __m256d p3 = _mm256_mul_pd(k, _mm256_cvtps_pd(_mm_loadu_ps(x + i + 12)));
        _mm_storeu_ps(y + i, _mm256_cvtpd_ps(p0));
        _mm_storeu_ps(y + i + 4, _mm256_cvtpd_ps(p1));
        _mm_storeu_ps(y + i + 8, _mm256_cvtpd_ps(p2));
        _mm_storeu_ps(y + i + 12, _mm256_cvtpd_ps(p3));
    }
    multiply_held_first_body(k10, x + i, y + i, count - i);
}
KV_TARGET_AVX2 void multiply_held_second_avx2(double k10, const float* x, float* y, int32_t count) noexcept {
    const __m256d k = _mm256_set1_pd(k10);
    int32_t i = 0;
    for (; i + wide_step <= count; i += wide_step) {
        const __m256d p0 = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + i)), k);
        const __m256d p1 = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + i + 4)), k);
        const __m256d p2 = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + i + 8)), k);
        const __m256d p3 = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + i + 12)), k);
        _mm_storeu_ps(y + i, _mm256_cvtpd_ps(p0));
        _mm_storeu_ps(y + i + 4, _mm256_cvtpd_ps(p1));
        _mm_storeu_ps(y + i + 8, _mm256_cvtpd_ps(p2));
        _mm_storeu_ps(y + i + 12, _mm256_cvtpd_ps(p3));
    }
    multiply_held_second_body(k10, x + i, y + i, count - i);
}

void multiply_streams_plain(const float* a, const float* b, float* y, int32_t count) noexcept {
    multiply_streams_body(a, b, y, count);
}
void multiply_held_first_plain(double k10, const float* x, float* y, int32_t count) noexcept {
    multiply_held_first_body(k10, x, y, count);
}
void multiply_held_second_plain(double k10, const float* x, float* y, int32_t count) noexcept {
    multiply_held_second_body(k10, x, y, count);
}

using streams_loop = void (*)(const float*, const float*, float*, int32_t) noexcept;
using held_loop = void (*)(double, const float*, float*, int32_t) noexcept;

struct multiply_loops {
    streams_loop streams;
    held_loop held_first;
    held_loop held_second;
    // y = x × g in single precision, for a gain g that single_precision_gain found (never a NaN,
    // so the order of the factors cannot show in a NaN's payload).
    scale_loop single;
    // The fastest this processor runs, picked once at start-up.
    static const multiply_loops best;
};

multiply_loops multiply_loops_for(vector_isa isa) noexcept {
    if (!runs_vector_isa(isa)) isa = vector_isa::baseline;
    switch (isa) {
    case vector_isa::avx512:
        return {&multiply_streams_avx512, &multiply_held_first_avx512, &multiply_held_second_avx512,
                scale_loop_for(isa)};
    case vector_isa::avx2:
        return {&multiply_streams_avx2, &multiply_held_first_avx2, &multiply_held_second_avx2,
                scale_loop_for(isa)};
    case vector_isa::baseline:
        break;
    }
    return {&multiply_streams_plain, &multiply_held_first_plain, &multiply_held_second_plain,
            scale_loop_for(vector_isa::baseline)};
}

const multiply_loops multiply_loops::best = multiply_loops_for(best_vector_isa());

// One held sample through the loops: in single precision where that gives the same bits, else
// k × 10 formed in double now, in the caller's floating-point mode, as every block always did.
inline void multiply_held(const multiply_loops& l, float k, const held_gain& g, held_input held,
                          const float* x, float* y, int32_t count) noexcept {
    if (g.single)
        l.single(g.gain, x, y, count);
    else if (held == held_input::input_2)
        l.held_first(static_cast<double>(k) * static_cast<double>(ten), x, y, count); // times_ten(x, k)
    else
        l.held_second(static_cast<double>(k) * static_cast<double>(ten), x, y, count); // times_ten(k, x)
}
} // namespace

// When single precision gives the same bits.
//
// For a normal or zero k, C = k × 10 is exact in double (24 + 3 significant bits) and a normal
// double or zero, so C, and every test below, come out the same in every floating-point mode. The
// double loops store RN(C × x): C × x is exact in double (at most 51 significant bits, far inside
// its range) and RN is the one rounding to float, to nearest even, overflow to ±inf included.
//
// 1. C is a float. Then RN(C × x) is the correctly rounded single-precision product x × C, which
//    is what the processor's float multiply gives: both round the same exact value by the same
//    rule. With flushing on, both judge the same exact value tiny or not and flush it alike, and
//    both read a denormal x as zero (the conversion to double too).
// 2. C = ±P (1 + d), P a power of two with 1 <= P <= 2^127, 0 < |d| < 2^-25. Then RN(C × x) is
//    x × ±P in single precision for every float x. While |x P| <= FLT_MAX, z = x P is exact
//    (a factor P >= 1 only raises the exponent; a denormal x keeps all its bits), and
//    x C = ±z (1 + d) lies off z by |z d| < |z| 2^-25, less than half the gap to either
//    neighbouring float, so it rounds to z:
//    - 2^e <= |z| < 2^(e+1), e >= -126: the gap above is 2^(e-23), and |z d| < 2^(e-24) is less
//      than half of it. The gap below is as large, except at |z| = 2^e, e > -126, where it
//      halves to 2^(e-24): there |z d| < 2^(e-25), again less than half.
//    - |z| < 2^-126: the gap is 2^-149 everywhere, |z d| < 2^-151.
//    - z = ±0, ±inf: the product is that on both paths. A NaN x comes out with its payload,
//      quieted, on both (the gain is never a NaN, so which operand comes first cannot matter).
//    - |x P| > FLT_MAX: x P, 24 significant bits, is then at least 2^128, and
//      |x C| > 2^128 (1 - 2^-25), FLT_MAX plus half its gap, from where rounding gives ±inf: both
//      overflow.
//    With flushing on: a denormal x is zero on both paths; for a normal x, |x P| >= 2^-126 is never
//    tiny, and neither is x C when P >= 2 (|x C| > 2^-125 (1 - 2^-25)) or d > 0 (|x C| > |x P|).
//    Left is P = 1 with d < 0 and |x| = 2^-126: x C lies just under 2^-126 and rounds to it, which
//    a processor that judges tininess after rounding (x86) keeps and one that judges before
//    rounding flushes; P = 1 therefore takes only d > 0. P < 1 is left out altogether: x P may
//    fall halfway between two denormals, where the sign of d decides the rounding.
//
// A denormal k keeps the double loops: flushing reads it as zero, so its C depends on the mode,
// and the choice, kept until the held value changes, must not.
//
// Among the normal floats only ±0.1f × 2^n has the form of case 2 (10 m = 2^27 + 2 for the
// significand m = 13421773, so d = 2^-26): the held 1 V that makes a gain of one, and 1 V × 2^n for
// n from 1 to 127.
held_gain single_precision_gain(float k) noexcept {
    const uint32_t u = std::bit_cast<uint32_t>(k);
    const uint32_t exponent = u & exponent_mask;
    if (exponent == exponent_mask || (exponent == 0 && (u & fraction_mask) != 0)) return {};
    const double c = static_cast<double>(k) * static_cast<double>(ten);
    const double magnitude = std::fabs(c);
    if (magnitude <= static_cast<double>(std::numeric_limits<float>::max()) &&
        static_cast<double>(static_cast<float>(c)) == c)
        return {true, static_cast<float>(c)};
    // |C| = f 2^e with f in [0.5, 1): the power of two nearest to it is 2^(e-1) or 2^e, and
    // |C| / P - 1 is exact (a division by a power of two, then a difference of numbers less than
    // a factor of two apart).
    int e = 0;
    const double f = std::frexp(magnitude, &e);
    const double p = std::ldexp(1.0, f < 0.75 ? e - 1 : e);
    const double d = magnitude / p - 1.0;
    const bool near = std::fabs(d) < 0x1p-25 && (d > 0.0 || p > 1.0);
    if (!near || p < 1.0 || p > 0x1p127) return {};
    const auto power = static_cast<float>(p);
    return {true, c < 0.0 ? -power : power};
}

void multiply_held_loop(vector_isa isa, float k, held_input held, const float* x, float* y,
                        int32_t count) noexcept {
    multiply_held(multiply_loops_for(isa), k, single_precision_gain(k), held, x, y, count);
}

void ug_math_mult::hold(float k) noexcept {
    held_bits_ = std::bit_cast<uint32_t>(k);
    held_ = single_precision_gain(k);
    single_bits_ = held_.single ? held_bits_ : uint64_t{1} << 32;
}

// The table routines() gives: the routines with the loop in line where AVX2 is the widest set the
// processor runs (with AVX-512 the loops called run wider registers than the one in line).
namespace {
const ug_math_base::held_routines mult_routines_avx2{
    held_routines_of<ug_math_mult>.both_streaming,
    {static_cast<ug_base::process_func>(&ug_math_mult::process_input2_held_avx2),
     &ug_math_mult::plain_held_avx2<held_input::input_2>},
    {static_cast<ug_base::process_func>(&ug_math_mult::process_input1_held_avx2),
     &ug_math_mult::plain_held_avx2<held_input::input_1>}};
const ug_math_base::held_routines& mult_routines =
    best_vector_isa() == vector_isa::avx2 ? mult_routines_avx2 : held_routines_of<ug_math_mult>;

// y = g × x for a single-precision gain, eight samples to a register, in the routine built for
// AVX2 that takes it in line: the same bits as the scale loops (one product, rounded once). A piece
// of a whole 64-sample block runs straight through, with no counting.
[[gnu::always_inline]] inline void scale8_at(const sample_lanes8& k, const float* x, float* y) noexcept {
    sample_lanes8 v;
    std::memcpy(&v, x, sizeof v);
    v = k * v;
    std::memcpy(y, &v, sizeof v);
}
// The gain is read where each path uses it (read once for both, it was loaded and then
// broadcast), and the piece's offset is the index of every access rather than added to each block.
[[gnu::always_inline]] KV_TARGET_AVX2 inline void scale_in_line8(const float& g, const float* x, float* y,
                                                                 ptrdiff_t at, int32_t count) noexcept {
    constexpr int32_t width = 8;
    constexpr int32_t straight = 64;
    if (count == straight) {
        const __m256 k = _mm256_broadcast_ss(&g);
#pragma GCC unroll 8
        for (int32_t i = 0; i < straight; i += width)
            _mm256_storeu_ps(&y[at + i], _mm256_mul_ps(k, _mm256_loadu_ps(&x[at + i])));
        return;
    }
    const float gain = g;
    const sample_lanes8 k = {gain, gain, gain, gain, gain, gain, gain, gain};
    int32_t i = 0;
    for (; i + width <= count; i += width) scale8_at(k, x + at + i, y + at + i);
    for (; i < count; ++i) y[at + i] = gain * x[at + i];
}
} // namespace

const ug_math_base::held_routines& ug_math_mult::routines() const noexcept {
    return mult_routines;
}

void ug_math_mult::process_both_streaming(int32_t pos, int32_t count) noexcept {
    multiply_loops::best.streams(in1 + pos, in2 + pos, out + pos, count);
}

// A held sample that changed is taken in a call of its own that ends the piece: with the call
// inside the routine, every piece saved and restored the registers it needs around it.
template <held_input held>
[[gnu::always_inline]] inline void ug_math_mult::multiply_by_held(float k, const float* x, float* y,
                                                                  int32_t count) noexcept {
    const uint32_t bits = std::bit_cast<uint32_t>(k);
    if (bits == single_bits_) [[likely]]
        return multiply_loops::best.single(held_.gain, x, y, count);
    if (bits != held_bits_) [[unlikely]]
        return hold_and_multiply(k, held, x, y, count);
    multiply_held(multiply_loops::best, k, held_, held, x, y, count);
}

void ug_math_mult::process_input2_held(int32_t pos, int32_t count) noexcept {
    multiply_by_held<held_input::input_2>(in2[pos], in1 + pos, out + pos, count);
}

void ug_math_mult::process_input1_held(int32_t pos, int32_t count) noexcept {
    multiply_by_held<held_input::input_1>(in1[pos], in2 + pos, out + pos, count);
}

// The held sample's bits are compared and nothing else of it kept: the call apart reads it
// again, so the routine holds no register for it.
template <held_input held>
[[gnu::always_inline]] inline void ug_math_mult::multiply_held_avx2(int32_t pos, int32_t count) noexcept {
    const float* k = held == held_input::input_2 ? in2 : in1;
    if (std::bit_cast<uint32_t>(k[pos]) != single_bits_) [[unlikely]]
        return multiply_by_held_apart(held, pos, count);
    const float* x = held == held_input::input_2 ? in1 : in2;
    scale_in_line8(held_.gain, x, out, pos, count);
}

void ug_math_mult::multiply_by_held_apart(held_input held, int32_t pos, int32_t count) noexcept {
    if (held == held_input::input_2)
        process_input2_held(pos, count);
    else
        process_input1_held(pos, count);
}

template <held_input held>
void ug_math_mult::plain_held_avx2(ug_base* module, int32_t pos, int32_t count) noexcept {
    static_cast<ug_math_mult*>(module)->multiply_held_avx2<held>(pos, count);
}

void ug_math_mult::process_input2_held_avx2(int32_t pos, int32_t count) noexcept {
    multiply_held_avx2<held_input::input_2>(pos, count);
}

void ug_math_mult::process_input1_held_avx2(int32_t pos, int32_t count) noexcept {
    multiply_held_avx2<held_input::input_1>(pos, count);
}

void ug_math_mult::hold_and_multiply(float k, held_input held, const float* x, float* y,
                                     int32_t count) noexcept {
    hold(k);
    multiply_held(multiply_loops::best, k, held_, held, x, y, count);
}

// --- subtract ------------------------------------------------------------------------------------

void ug_math_sub::list_plugs(InterfaceObjectArray& plugs) {
    list_math_plugs(plugs, IO_AUDIO_INPUT, "Input 2 is Subtracted from Input 1", IO_AUDIO_INPUT);
}

const ug_math_base::held_routines& ug_math_sub::routines() const noexcept {
    return held_routines_of<ug_math_sub>;
}

void ug_math_sub::process_both_streaming(int32_t pos, int32_t count) noexcept {
    const float* a = in1 + pos;
    const float* b = in2 + pos;
    float* y = out + pos;
    for (int32_t i = 0; i < count; ++i) y[i] = a[i] - b[i];
}

void ug_math_sub::process_input2_held(int32_t pos, int32_t count) noexcept {
    const float k = in2[pos];
    const float* a = in1 + pos;
    float* y = out + pos;
    for (int32_t i = 0; i < count; ++i) y[i] = a[i] - k;
}

void ug_math_sub::process_input1_held(int32_t pos, int32_t count) noexcept {
    const float k = in1[pos];
    const float* b = in2 + pos;
    float* y = out + pos;
    for (int32_t i = 0; i < count; ++i) y[i] = k - b[i];
}

// --- ring modulator ------------------------------------------------------------------------------

void ug_multiplier::list_plugs(InterfaceObjectArray& plugs) {
    list_math_plugs(
        plugs, IO_NO_POLYPHONY,
        "The 2 inputs are Multiplied. Then 'normalised' eg 5V multiplied by 2 V = 1V, (5 * 2 ) / 10 ",
        IO_NO_POLYPHONY);
}

const ug_math_base::held_routines& ug_multiplier::routines() const noexcept {
    return held_routines_of<ug_multiplier>;
}

void ug_multiplier::process_both_streaming(int32_t pos, int32_t count) noexcept {
    const float* a = in1 + pos;
    const float* b = in2 + pos;
    float* y = out + pos;
    for (int32_t i = 0; i < count; ++i) y[i] = b[i] * a[i];
}

void ug_multiplier::process_input2_held(int32_t pos, int32_t count) noexcept {
    const float k = in2[pos];
    const float* a = in1 + pos;
    float* y = out + pos;
    for (int32_t i = 0; i < count; ++i) y[i] = k * a[i];
}

void ug_multiplier::process_input1_held(int32_t pos, int32_t count) noexcept {
    const float k = in1[pos];
    const float* b = in2 + pos;
    float* y = out + pos;
    for (int32_t i = 0; i < count; ++i) y[i] = k * b[i];
}

// --- one input, one output -----------------------------------------------------------------------

namespace {
// A few ulps of slack so that a whole volt that arrives a little off (2.0000003 V after some
// arithmetic) still counts as whole: 6.0e-7 V.
constexpr float whole_volt_guard = 6.0e-7f;
} // namespace

void ug_math_ceil::process(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        // A value too large to scale is whole already.
        const float scaled = in_ptr[i] * ten;
        out_ptr[i] = std::isfinite(scaled) ? std::ceil(scaled - whole_volt_guard) * tenth : in_ptr[i];
    }
}

void ug_math_floor::process(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        const float scaled = in_ptr[i] * ten;
        out_ptr[i] = std::isfinite(scaled) ? std::floor(scaled + whole_volt_guard) * tenth : in_ptr[i];
    }
}

void ug_rectifier::process(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) out_ptr[i] = std::fabs(in_ptr[i]);
}

void ug_inverter::process(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) out_ptr[i] = -in_ptr[i];
}

void ug_denormal_detect::process(int32_t pos, int32_t count) noexcept {
    // Bit tests: the engine runs with denormals treated as zero, so arithmetic would not see them.
    for (int32_t i = pos; i < pos + count; ++i) {
        const uint32_t u = std::bit_cast<uint32_t>(in_ptr[i]);
        out_ptr[i] = (u & exponent_mask) == 0 && (u & fraction_mask) != 0 ? 5.0f : 0.0f;
    }
}

void ug_denormal_stop::process(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        const uint32_t u = std::bit_cast<uint32_t>(in_ptr[i]);
        out_ptr[i] = (u & exponent_mask) == 0 ? 0.0f : in_ptr[i];
    }
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv

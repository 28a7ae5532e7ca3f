#include "modules/sound/svf_filter.h"

#include "common/interface_object.h"
#include "modules/sound/sample_lanes.h"
#include "modules/sound/vector_isa.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kv {

namespace {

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

// Four samples of four filters turned into four filters' values of four samples, and back: v[j][k]
// becomes v[k][j].
__attribute__((always_inline)) inline void transpose4(sample_lanes (&v)[4]) noexcept {
    const sample_lanes t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
    const sample_lanes t1 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const sample_lanes t2 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
    const sample_lanes t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    v[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    v[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    v[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// The registers the side-by-side recursion runs in: four lanes, which every x86-64 processor has,
// or eight for the AVX2 and AVX-512 versions. `bits` is the integer vector of the same width that
// the band-magnitude check runs on.
struct four_lanes {
    using value = sample_lanes;
    using bits = int32_t __attribute__((vector_size(16)));
    static constexpr int32_t width = 4;
    __attribute__((always_inline)) static void transpose(value (&v)[width]) noexcept { transpose4(v); }
};

struct eight_lanes {
    using value = sample_lanes8;
    using bits = int32_t __attribute__((vector_size(32)));
    static constexpr int32_t width = 8;
    __attribute__((always_inline)) static void transpose(value (&v)[width]) noexcept { transpose8(v); }
};

// One sample of the low-pass recursion in every lane of a register; l then holds the output.
// smallest keeps the smallest band magnitude as its bit pattern, which orders as the magnitude does
// and, with the sign cleared, compares as a signed integer; a NaN passes over the minimum but stays
// in the states to the end of the block.
template <bool UnitDamping, class V, class B>
__attribute__((always_inline)) inline void lane_step(const V& v, const V& f, const V& q, V& b, V& l,
                                                     B& smallest) noexcept {
    l = l + f * b;
    const V high = UnitDamping ? v - b - l : v - q * b - l;
    b = b + f * high;
    // A cast between vector types of one size keeps the bits.
    const B magnitude = (B)b & 0x7FFFFFFF;
    smallest = magnitude < smallest ? magnitude : smallest;
}

// The low-pass recursion of up to width x G filters side by side, one filter per lane of G
// registers: each lane is the same single-precision arithmetic, in the same order, as
// run_unflushed<true, ...> alone (no reassociation, no fused multiply-add), so each filter's
// samples are the same to the bit whatever the register width. One filter's recursion is a chain
// of dependent operations that leaves the processor waiting; the lanes fill that wait with the
// other filters' chains. A stretch runs in three passes: the filters' samples turned into lanes
// (as many samples at a time as a register has lanes, by a transpose in registers) into a table
// of the stretch, the recursion over that table with nothing but the chains and their loads and
// stores, and the table turned back into each filter's samples. Done in one pass, the transposes'
// registers and the chains' did not fit the register file together, and the spills between them
// cost more than the chains. counts[k] tells whether lane k's block counts; a lane that does not
// keeps its states (its output is to be written again with the flushes).
// Full is n == width x G: every lane a filter, whose states then move in whole registers.
template <class Lanes, int G, bool UnitDamping, bool Full>
void run_unflushed_lows(const float* const* in, float* const* out, int32_t n, int32_t count,
                        const float* f_of, const float* q_of, float* band_of, float* low_of,
                        bool* counts) noexcept {
    using V = typename Lanes::value;
    using B = typename Lanes::bits;
    constexpr int32_t L = Lanes::width;
    constexpr int32_t W = L * G;
    V f[G] = {};
    V q[G] = {};
    V b[G] = {};
    V l[G] = {};
    B smallest[G];
    for (int32_t g = 0; g < G; ++g)
        smallest[g] = B{} + std::bit_cast<int32_t>(std::numeric_limits<float>::infinity());
    if constexpr (Full) {
        for (int32_t g = 0; g < G; ++g) {
            const auto first = static_cast<ptrdiff_t>(L) * g;
            std::memcpy(&f[g], f_of + first, sizeof f[g]);
            std::memcpy(&q[g], q_of + first, sizeof q[g]);
            std::memcpy(&b[g], band_of + first, sizeof b[g]);
            std::memcpy(&l[g], low_of + first, sizeof l[g]);
        }
    } else {
        for (int32_t k = 0; k < n; ++k) {
            f[k / L][k % L] = f_of[k];
            q[k / L][k % L] = q_of[k];
            b[k / L][k % L] = band_of[k];
            l[k / L][k % L] = low_of[k];
        }
    }
    // Lanes past n read lane 0's input and write nowhere.
    const float* src[W];
    float* dst[W];
    for (int32_t k = 0; k < W; ++k) {
        src[k] = Full || k < n ? in[k] : in[0];
        dst[k] = Full || k < n ? out[k] : nullptr;
    }
    // A short stretch keeps the table on a few cache lines that stay in the first-level cache from
    // one stretch to the next, where the voices' blocks would push out a longer one.
    constexpr int32_t stretch = 16;
    // Sample i of register g's filters; the recursion writes each low-pass value over its input.
    alignas(sizeof(V)) V table[stretch][G];
    for (int32_t start = 0; start < count; start += stretch) {
        const int32_t len = std::min(stretch, count - start);
        const int32_t whole = len / L * L;
        for (int32_t g = 0; g < G; ++g) {
            for (int32_t i = 0; i < whole; i += L) {
                V v[L];
#pragma GCC unroll 8
                for (int32_t j = 0; j < L; ++j) std::memcpy(&v[j], src[L * g + j] + start + i, sizeof v[j]);
                Lanes::transpose(v);
#pragma GCC unroll 8
                for (int32_t j = 0; j < L; ++j) table[i + j][g] = v[j];
            }
            for (int32_t i = whole; i < len; ++i)
                for (int32_t j = 0; j < L; ++j) table[i][g][j] = src[L * g + j][start + i];
        }
#pragma GCC unroll 2
        for (int32_t i = 0; i < len; ++i) {
#pragma GCC unroll 4
            for (int32_t g = 0; g < G; ++g) {
                lane_step<UnitDamping>(table[i][g], f[g], q[g], b[g], l[g], smallest[g]);
                table[i][g] = l[g];
            }
        }
        for (int32_t g = 0; g < G; ++g) {
            for (int32_t i = 0; i < whole; i += L) {
                V v[L];
#pragma GCC unroll 8
                for (int32_t j = 0; j < L; ++j) v[j] = table[i + j][g];
                Lanes::transpose(v);
#pragma GCC unroll 8
                for (int32_t j = 0; j < L; ++j)
                    if (Full || dst[L * g + j] != nullptr)
                        std::memcpy(dst[L * g + j] + start + i, &v[j], sizeof v[j]);
            }
            for (int32_t i = whole; i < len; ++i)
                for (int32_t j = 0; j < L; ++j)
                    if (Full || dst[L * g + j] != nullptr) dst[L * g + j][start + i] = table[i][g][j];
        }
    }
    if constexpr (Full) {
        // The test below, lane by lane in registers: a lane that counts takes its new states.
        for (int32_t g = 0; g < G; ++g) {
            const B counted =
                (smallest[g] > std::bit_cast<int32_t>(flush_is_exact)) & (b[g] == b[g]) & (l[g] == l[g]);
            const auto first = static_cast<ptrdiff_t>(L) * g;
            V band;
            V low;
            std::memcpy(&band, band_of + first, sizeof band);
            std::memcpy(&low, low_of + first, sizeof low);
            band = counted ? b[g] : band;
            low = counted ? l[g] : low;
            std::memcpy(band_of + first, &band, sizeof band);
            std::memcpy(low_of + first, &low, sizeof low);
            for (int32_t j = 0; j < L; ++j) counts[L * g + j] = counted[j] != 0;
        }
        return;
    }
    for (int32_t k = 0; k < n; ++k) {
        const float bk = b[k / L][k % L];
        const float lk = l[k / L][k % L];
        counts[k] = smallest[k / L][k % L] > std::bit_cast<int32_t>(flush_is_exact) && !std::isnan(bk) &&
                    !std::isnan(lk);
        if (counts[k]) {
            band_of[k] = bk;
            low_of[k] = lk;
        }
    }
}

constexpr int32_t max_filters = lane_group::max_lanes;
static_assert(max_filters % 8 == 0 || max_filters == 4, "lanes come in registers of four or eight");

// The side-by-side recursion for n filters, in as few registers as hold them, and at most four
// registers' chains at once: their states fill the register file.
template <class Lanes, bool UnitDamping>
void lows_in(const float* const* in, float* const* out, int32_t n, int32_t count, const float* f,
             const float* q, float* band, float* low, bool* counts) noexcept {
    constexpr int32_t L = Lanes::width;
    for (int32_t first = 0; first < n; first += 4 * L) {
        const int32_t m = std::min(n - first, 4 * L);
        const float* const* i = in + first;
        float* const* o = out + first;
        if (m <= L)
            run_unflushed_lows<Lanes, 1, UnitDamping, false>(i, o, m, count, f + first, q + first,
                                                             band + first, low + first, counts + first);
        else if (m <= 2 * L)
            run_unflushed_lows<Lanes, 2, UnitDamping, false>(i, o, m, count, f + first, q + first,
                                                             band + first, low + first, counts + first);
        else if (m < 4 * L)
            run_unflushed_lows<Lanes, 4, UnitDamping, false>(i, o, m, count, f + first, q + first,
                                                             band + first, low + first, counts + first);
        else
            run_unflushed_lows<Lanes, 4, UnitDamping, true>(i, o, m, count, f + first, q + first,
                                                            band + first, low + first, counts + first);
    }
}

// One version per instruction set; the filters use the one with unit damping wherever every filter
// has it. The wider versions are flattened, so that all they call is built into them for their
// instruction set: a wider register passed to code built for plain x86-64 would change the calling
// convention. The baseline keeps a function per register count: inlined into one they share a
// register allocation and lose about 1.5 % at eight and sixteen filters.
template <bool UnitDamping>
void lows_baseline(const float* const* in, float* const* out, int32_t n, int32_t count, const float* f,
                   const float* q, float* band, float* low, bool* counts) noexcept {
    lows_in<four_lanes, UnitDamping>(in, out, n, count, f, q, band, low, counts);
}

template <bool UnitDamping>
KV_TARGET_AVX512 __attribute__((flatten)) void
lows_avx512(const float* const* in, float* const* out, int32_t n, int32_t count, const float* f,
            const float* q, float* band, float* low, bool* counts) noexcept {
    lows_in<eight_lanes, UnitDamping>(in, out, n, count, f, q, band, low, counts);
}

template <bool UnitDamping>
KV_TARGET_AVX2 __attribute__((flatten)) void lows_avx2(const float* const* in, float* const* out, int32_t n,
                                                       int32_t count, const float* f, const float* q,
                                                       float* band, float* low, bool* counts) noexcept {
    lows_in<eight_lanes, UnitDamping>(in, out, n, count, f, q, band, low, counts);
}

using lows_func = void (*)(const float* const*, float* const*, int32_t, int32_t, const float*, const float*,
                           float*, float*, bool*) noexcept;

struct lows_pair {
    lows_func unit;
    lows_func general;
};

lows_pair lows_for(vector_isa isa) noexcept {
    if (!runs_vector_isa(isa)) isa = vector_isa::baseline;
    switch (isa) {
    case vector_isa::avx512:
        return {&lows_avx512<true>, &lows_avx512<false>};
    case vector_isa::avx2:
        return {&lows_avx2<true>, &lows_avx2<false>};
    case vector_isa::baseline:
        break;
    }
    return {&lows_baseline<true>, &lows_baseline<false>};
}

const lows_pair lows = lows_for(best_vector_isa());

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

namespace {
// A NaN or infinite input would otherwise stay in the states for good; checked once a block.
inline void svf_keep_finite(float& band, float& low) noexcept {
    if (!std::isfinite(band) || !std::isfinite(low)) band = low = 0.0f;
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
    svf_keep_finite(band, low);
}

void ug_filter_sv::sub_process_lp_streaming(int32_t pos, int32_t count) noexcept {
    float b = band;
    float l = low;
    for (int32_t i = pos; i < pos + count; ++i)
        low_out_[i] = step(in_[i], cutoff_of(pitch_[i], limit), q, b, l).low;
    band = b;
    low = l;
    svf_keep_finite(band, low);
}

void ug_filter_sv::sub_process_lp_static(int32_t pos, int32_t count) noexcept {
    run_static<true>(pos, count);
}

void svf_low_lanes(vector_isa isa, const float* const* in, float* const* out, int32_t n, int32_t count,
                   const float* f, const float* q, float* band, float* low, bool* counts) noexcept {
    const bool unit = std::all_of(q, q + n, [](float x) { return x == 1.0f; });
    const lows_pair p = lows_for(isa);
    (unit ? p.unit : p.general)(in, out, n, count, f, q, band, low, counts);
}

// The group hands over filters whose buffers are apart, so a lane whose block does not count can
// read its input again.
void ug_filter_sv::lp_static_lanes(ug_base* const* members, int32_t n, int32_t pos, int32_t count) noexcept {
    ug_filter_sv* m[max_filters];
    const float* in[max_filters] = {};
    float* out[max_filters] = {};
    float f[max_filters] = {};
    float q[max_filters] = {};
    float band[max_filters] = {};
    float low[max_filters] = {};
    bool counts[max_filters] = {};
    bool unit = true;
    for (int32_t k = 0; k < n; ++k) {
        m[k] = static_cast<ug_filter_sv*>(members[k]);
        in[k] = m[k]->in_ + pos;
        out[k] = m[k]->low_out_ + pos;
        f[k] = m[k]->F;
        q[k] = m[k]->q;
        band[k] = m[k]->band;
        low[k] = m[k]->low;
        unit = unit && q[k] == 1.0f;
    }
    (unit ? lows.unit : lows.general)(in, out, n, count, f, q, band, low, counts);
    for (int32_t k = 0; k < n; ++k) {
        if (counts[k]) {
            m[k]->band = band[k];
            m[k]->low = low[k];
        } else {
            run_flushed<true>(in[k], out[k], count, m[k]->F, m[k]->q, m[k]->band, m[k]->low);
        }
        svf_keep_finite(m[k]->band, m[k]->low);
    }
}

lane_routine_table ug_filter_sv::lane_routines() const noexcept {
    static constexpr lane_routine routines[] = {
        {static_cast<process_func>(&ug_filter_sv::sub_process_lp_static), &ug_filter_sv::lp_static_lanes}};
    return {routines, 1};
}

void ug_filter_sv::sub_process_hp_static(int32_t pos, int32_t count) noexcept {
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
        if (done) {
            svf_keep_finite(band, low);
            return;
        }
    }
    run_flushed<Low>(in, out, count, F, q, band, low);
    svf_keep_finite(band, low);
}

void ug_filter_sv::sub_process_settled(int32_t pos, int32_t count) noexcept {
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

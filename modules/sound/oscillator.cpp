#include "modules/sound/oscillator.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "modules/sound/sample_convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <immintrin.h>
#include <limits>
#include <map>
#include <mutex>

namespace kv {

namespace {

constexpr double two_32 = 4294967296.0;
constexpr uint32_t max_increment = 0xFFFFFFFFu;

// Samples n and n + 1 of a table as the low or the high half of a register, in one 8-byte load
// from any float (the 8-byte vector type may alias anything). The step between them is formed in
// the register, the very subtraction read_table makes, so the read keeps its bits; a table of
// pairs with the step stored beside each sample would double the lines a read touches, and the
// table lines, not the subtraction, were what its reads waited for with many voices.
inline const __m64* two_samples_at(const float* t, uint32_t n) noexcept {
    return reinterpret_cast<const __m64*>(t + n);
}

// Four samples a step, in the instructions every x86-64 processor has. Each lane forms the index,
// fraction and interpolation of read_table in the same order (a subtraction, a multiply, then an
// add), so the samples are the same to the bit. The fractions come from the phases held in a
// register, the table indices from the same phases counted in plain integers, which keeps them off
// the vector units (taking each lane out of a register costs two of their operations, and a trip
// through memory a wait); four 8-byte loads fetch the four sample pairs and two shuffles part
// them. (Gathers measured slower: the loads, not the arithmetic, set the pace.)
template <bool Negate>
uint32_t read_run_baseline(const float* t, uint32_t phase, uint32_t increment, float* out,
                           int32_t count) noexcept {
    const __m128 unit = _mm_set1_ps(1.0f / 8388608.0f);
    const __m128i fraction_mask = _mm_set1_epi32(0x7FFFFF);
    const uint32_t increment2 = 2 * increment;
    const uint32_t increment3 = 3 * increment;
    const uint32_t stride = 4 * increment;
    __m128i phases =
        _mm_setr_epi32(static_cast<int32_t>(phase), static_cast<int32_t>(phase + increment),
                       static_cast<int32_t>(phase + increment2), static_cast<int32_t>(phase + increment3));
    const __m128i strides = _mm_set1_epi32(static_cast<int32_t>(stride));
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Below 2^23 the fraction converts exactly, whether taken as signed or unsigned.
        const __m128 r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(phases, fraction_mask)), unit);
        const __m128 a = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), two_samples_at(t, phase >> 23)),
                                      two_samples_at(t, (phase + increment) >> 23));
        const __m128 b =
            _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), two_samples_at(t, (phase + increment2) >> 23)),
                         two_samples_at(t, (phase + increment3) >> 23));
        const __m128 lo = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 step = _mm_sub_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), lo);
        const __m128 v = _mm_add_ps(lo, _mm_mul_ps(step, r));
        // Flipping the sign bit is the negation the one-sample read applies.
        _mm_storeu_ps(out + i, Negate ? _mm_xor_ps(v, _mm_set1_ps(-0.0f)) : v);
        phases = _mm_add_epi32(phases, strides);
        phase += stride;
    }
    for (; i < count; ++i) {
        const float v = read_table(t, phase);
        out[i] = Negate ? -v : v;
        phase += increment;
    }
    return phase;
}

// Eight samples a step in AVX2, the same lanes' arithmetic and the same integer indices as above:
// a wider step halves the instructions around the loads.
template <bool Negate>
KV_TARGET_AVX2 uint32_t read_run_avx2(const float* t, uint32_t phase, uint32_t increment, float* out,
                                      int32_t count) noexcept {
    const __m256 unit = _mm256_set1_ps(1.0f / 8388608.0f);
    const __m256i fraction_mask = _mm256_set1_epi32(0x7FFFFF);
    // Lane k's phase is phase + k x increment, wrapped as the one-sample read wraps it. The index
    // of lane k and of lane k + 4 come from two running phases and three offsets, one add and one
    // shift a lane: with an offset for each of the seven lanes the registers ran short and the
    // compiler formed some lanes' phases with a second subtraction.
    const uint32_t ahead1 = increment;
    uint32_t ahead2 = 2 * increment;
    uint32_t ahead3 = 3 * increment;
    // Opaque to the compiler, which otherwise forms phase + ahead2 from phase + ahead3 with one
    // more subtraction in every step.
    asm("" : "+r"(ahead2), "+r"(ahead3));
    const uint32_t half = 4 * increment;
    __m256i phases = _mm256_add_epi32(
        _mm256_set1_epi32(static_cast<int32_t>(phase)),
        _mm256_setr_epi32(0, static_cast<int32_t>(ahead1), static_cast<int32_t>(ahead2),
                          static_cast<int32_t>(ahead3), static_cast<int32_t>(half),
                          static_cast<int32_t>(half + ahead1), static_cast<int32_t>(half + ahead2),
                          static_cast<int32_t>(half + ahead3)));
    const uint32_t stride = 8 * increment;
    const __m256i strides = _mm256_set1_epi32(static_cast<int32_t>(stride));
    // Samples n and n + 1 at each of two phases, in the low and the high half.
    const auto two = [t](uint32_t p, uint32_t q) {
        const __m128 low =
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(two_samples_at(t, p >> 23))));
        return _mm_loadh_pi(low, two_samples_at(t, q >> 23));
    };
    uint32_t later = phase + half;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 r = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(phases, fraction_mask)), unit);
        // Pairs 0, 1 | 4, 5 and 2, 3 | 6, 7, so that one shuffle within each half parts them.
        const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(two(phase, phase + ahead1)),
                                              two(later, later + ahead1), 1);
        const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(two(phase + ahead2, phase + ahead3)),
                                              two(later + ahead2, later + ahead3), 1);
        const __m256 lo = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 step = _mm256_sub_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), lo);
        const __m256 v = _mm256_add_ps(lo, _mm256_mul_ps(step, r));
        _mm256_storeu_ps(out + i, Negate ? _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)) : v);
        phases = _mm256_add_epi32(phases, strides);
        phase += stride;
        later += stride;
    }
    if (i == count) return phase;
    return read_run_baseline<Negate>(t, phase, increment, out + i, count - i);
}

using read_run_func = uint32_t (*)(const float*, uint32_t, uint32_t, float*, int32_t) noexcept;

struct read_run_pair {
    read_run_func plain;
    read_run_func negated;
};

// AVX-512 processors run the AVX2 version: sixteen lanes would only double the loads per step.
read_run_pair read_run_for(vector_isa isa) noexcept {
    if (isa != vector_isa::baseline && runs_vector_isa(isa))
        return {&read_run_avx2<false>, &read_run_avx2<true>};
    return {&read_run_baseline<false>, &read_run_baseline<true>};
}

const read_run_pair best_read_run = read_run_for(best_vector_isa());

} // namespace

uint32_t read_table_run(vector_isa isa, const float* t, uint32_t phase, uint32_t increment, float* out,
                        int32_t count, bool negate) noexcept {
    const read_run_pair p = read_run_for(isa);
    return (negate ? p.negated : p.plain)(t, phase, increment, out, count);
}

uint32_t read_table_run(const float* t, uint32_t phase, uint32_t increment, float* out, int32_t count,
                        bool negate) noexcept {
    return (negate ? best_read_run.negated : best_read_run.plain)(t, phase, increment, out, count);
}

namespace {

// Phase distance between the two saws of the pulse: the wave is high for (1 - w) / 2 of a
// cycle, w being the width signal (1.0 = 10 V), kept short of the ends so a pulse always remains.
inline uint32_t pulse_offset_for(float w) noexcept {
    if (w != w) w = 0.0f;
    w = std::clamp(w, -0.99f, 0.99f);
    return checked_float_to_int<uint32_t>(static_cast<double>(1.0f - w) * 2147483648.0);
}

// Phase modulation in phase units: a full cycle per 10 V of modulation at full depth.
inline float modulation_of(float pm, float depth) noexcept {
    return pm * depth * 4294967296.0f;
}

} // namespace

// --- shared tables -------------------------------------------------------------------------------

namespace {

constexpr size_t table_samples = osc_wavetable::samples;
constexpr int32_t saw_partials = 256;

// Row h - 1 holds partial h (the sine, or the cosine) at every sample of a table, for h up to
// `highest`. Most of a set's build is these sines, and the saw, triangle and sine sets take their
// partials at the same angles: the shared sets compute each row once for all of them. A sample's
// angle is the product j x h (exact in a double) times a constant, so rows share most of their
// values: each product's is computed once (a third of them are distinct).
std::vector<double> partial_waves(int32_t highest, bool cosine) {
    constexpr double single_two_pi = static_cast<double>(6.2831855f);
    std::vector<double> rows(static_cast<size_t>(highest) * table_samples);
    std::vector<double> of_product(static_cast<size_t>(highest) * (table_samples - 1) + 1,
                                   std::numeric_limits<double>::quiet_NaN());
    for (int32_t h = 1; h <= highest; ++h) {
        double* row = rows.data() + static_cast<size_t>(h - 1) * table_samples;
        for (size_t j = 0; j < table_samples; ++j) {
            double& wave = of_product[j * static_cast<size_t>(h)];
            if (std::isnan(wave)) {
                const double angle = static_cast<double>(j) * h * single_two_pi / 512.0;
                wave = cosine ? std::cos(angle) : std::sin(angle);
            }
            row[j] = wave;
        }
    }
    return rows;
}

// shared: partial_waves that several sets take their partials from (sines up to at least the
// kind's highest partial); null to compute the set's own.
void build_set(wavetable_set& set, int32_t kind, bool smooth, const std::vector<double>* shared) {
    std::vector<int32_t> h;
    std::vector<float> a;
    float norm = 1.0f;
    if (kind == wk_saw) {
        for (int32_t k = 0; k < saw_partials; ++k) {
            h.push_back(k + 1);
            a.push_back(-1.0f / static_cast<float>(k + 1));
        }
        norm = 0.64f;
    } else if (kind == wk_triangle) {
        for (int32_t k = 0; k < 128; ++k) {
            const float odd = static_cast<float>(2 * k + 1);
            h.push_back(2 * k + 1);
            a.push_back((k % 2 == 0 ? 1.0f : -1.0f) / (odd * odd));
        }
        norm = 0.81f;
    } else {
        h.push_back(1);
        a.push_back(1.0f);
    }
    // The sine peaks at 5 V, the saw and the triangle at about 5 V.
    for (float& x : a) x *= norm * 0.5f;

    std::vector<double> own;
    if (shared == nullptr) own = partial_waves(h.back(), kind == wk_cosine); // h rises
    const std::vector<double>& waves = shared != nullptr ? *shared : own;

    set.clear();
    const size_t last = h.size() - 1;
    osc_wavetable* previous = nullptr;
    constexpr double single_pi = static_cast<double>(3.1415927f);
    const auto partial = [&](size_t k) {
        return waves.data() + static_cast<size_t>(h[k] - 1) * table_samples;
    };
    std::vector<double> sums(table_samples);
    for (size_t m = 0; m < h.size();) {
        // Each table reaches about half an octave beyond the one before.
        size_t next = h.size();
        if (m != last) {
            next = m + 1;
            while (next < last && static_cast<double>(h[next]) < std::sqrt(2.0) * h[m]) ++next;
        }

        auto table = std::make_unique<osc_wavetable>();
        table->set_size(osc_wavetable::samples);
        const auto top = static_cast<uint32_t>(2147483648.0 / h[m] * std::pow(2.0, -1.0 / 6.0));
        table->top_bound = top;
        if (previous) {
            previous->switch_down_bound = top;
            previous->keep_low_bound = static_cast<uint32_t>(top * std::pow(2.0, -1.0 / 12.0));
        }

        // Each sample sums its partials from the highest down; taken a partial at a time over
        // every sample, the sums run in the same order, two samples an instruction.
        std::fill(sums.begin(), sums.end(), 0.0);
        for (size_t k = m + 1; k-- > 0;) {
            double w = 1.0;
            if (smooth) w = 0.54 + 0.46 * std::cos(single_pi * (h[k] - 1) / static_cast<double>(m + 1));
            const double weight = w * a[k];
            const double* wave = partial(k);
            double* sum = sums.data();
            const __m128d weights = _mm_set1_pd(weight);
            static_assert(table_samples % 2 == 0, "the samples go in pairs");
            for (size_t j = 0; j < table_samples; j += 2)
                _mm_storeu_pd(sum + j,
                              _mm_add_pd(_mm_loadu_pd(sum + j), _mm_mul_pd(weights, _mm_loadu_pd(wave + j))));
        }
        for (int32_t j = 0; j < osc_wavetable::samples; ++j)
            table->set_value(j, static_cast<float>(sums[static_cast<size_t>(j)]));
        table->filled = true;
        previous = table.get();
        set.insert(set.begin(), std::move(table));
        m = next;
    }
    set.front()->switch_down_bound = 0;
    set.front()->keep_low_bound = 0;
}

} // namespace

void build_wavetable_set(wavetable_set& set, int32_t kind, bool smooth) {
    build_set(set, kind, smooth, nullptr);
}

const osc_table_sets& osc_shared_tables() {
    static osc_table_sets sets;
    static std::once_flag built;
    std::call_once(built, [] {
        const std::vector<double> sines = partial_waves(saw_partials, false);
        build_set(sets.sine, wk_sine, true, &sines);
        build_set(sets.saw_smooth, wk_saw, true, &sines);
        build_set(sets.saw_plain, wk_saw, false, &sines);
        build_set(sets.triangle, wk_triangle, false, &sines);
        build_wavetable_set(sets.cosine, wk_cosine, true);
        sets.silent.set_size(osc_wavetable::samples);
        for (int32_t j = 0; j < osc_wavetable::samples; ++j) sets.silent.set_raw(j, 0.0f);
        sets.silent.top_bound = max_increment;
        sets.silent.switch_down_bound = sets.silent.keep_low_bound = sets.sine.front()->top_bound;
        sets.silent.filled = true;
    });
    return sets;
}

const osc_pitch_lookup& fill_osc_pitch_lookup(float sample_rate) {
    static std::mutex lock;
    static std::map<int32_t, std::unique_ptr<osc_pitch_lookup>> by_rate;
    const int32_t tag = checked_float_to_int<int32_t>(sample_rate, 1, 10000000);
    std::lock_guard<std::mutex> guard(lock);
    auto& table = by_rate[tag];
    if (!table) {
        table = std::make_unique<osc_pitch_lookup>();
        table->rate_tag = tag;
        for (int32_t i = 0; i < 514; ++i) {
            // Entry i is the increment of 8 V + i/512 V (3520 Hz to 7040 Hz over the octave).
            const double volts = 10.0 * (static_cast<double>(0.8f) + i * (static_cast<double>(0.1f) / 512.0));
            const double f = 440.0 * std::pow(2.0, volts - 5.0);
            table->entries[static_cast<size_t>(i)] = checked_float_to_int<uint32_t>(f * two_32 / tag + 0.5);
        }
    }
    return *table;
}

uint32_t pitch_to_increment(float pitch, int32_t freq_scale, const osc_pitch_lookup& lookup,
                            float sample_rate) noexcept {
    if (pitch != pitch) pitch = 0.0f;
    if (freq_scale == 1) {
        double f = 10000.0 * pitch;
        const double half = 0.5 * sample_rate;
        if (!(f > 0.0)) return 0;
        if (f >= half) f = half;
        return checked_float_to_int<uint32_t>(f * two_32 / sample_rate + 0.5);
    }
    const double volts = 10.0 * static_cast<double>(pitch);
    const double octave = std::floor(volts);
    int64_t n = checked_float_to_int<int64_t>(octave, -64, 64);
    uint64_t fraction =
        checked_float_to_int<uint64_t>(std::nearbyint((volts - octave) * two_32), 0, 1ull << 32);
    if (fraction == (1ull << 32)) {
        // A fraction that rounds up to a whole octave is the next octave's start.
        fraction = 0;
        ++n;
    }
    if (n >= 17) return max_increment;
    if (n <= -24) return 0;
    const auto i = static_cast<size_t>(fraction >> 23);
    const uint64_t r = fraction & 0x7FFFFF;
    const uint32_t lo = lookup.entries[i];
    const uint32_t span = lookup.entries[i + 1] - lo;
    const uint32_t base = lo + static_cast<uint32_t>((r * span) >> 23);
    if (n <= 8) return base >> (8 - n);
    const auto shift = static_cast<int32_t>(n - 8);
    if ((base >> (32 - shift)) != 0) return max_increment;
    return base << shift;
}

// --- the oscillator ------------------------------------------------------------------------------

ug_oscillator2::ug_oscillator2() {
    set_sub_process(&ug_oscillator2::sub_process_wave<0, false, false>);
}

void ug_oscillator2::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_IN, DT_FSAMPLE, "5", "100, 0, 10, 0", IO_AUDIO_INPUT,
              "1 Volt per Octave, 5V = Middle A", &pitch_);
    list_plug(plugs, plug_pulse_width, nullptr, "Pulse Width", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Width of rectangular pulse. -10 to 10 Volts = 0 to 100%", &pulse_width_);
    list_plug(plugs, plug_waveform, &waveform_, "Waveform", DR_IN, DT_ENUM, "1",
              "Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise", IO_AUDIO_INPUT,
              "Selects different wave shapes", nullptr);
    list_plug(plugs, plug_audio_out, nullptr, "Audio Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    list_plug(plugs, plug_sync, nullptr, "Sync", DR_IN, DT_FSAMPLE, "0", "100, 0, 5, -5", IO_AUDIO_INPUT,
              "Syncs this Oscillator to an external signal, usually another oscillator to produce a "
              "gnarly sound.",
              &sync_);
    list_plug(plugs, plug_phase_mod, nullptr, "Phase Mod", DR_IN, DT_FSAMPLE, "0", "100, 0, 10, 0",
              IO_AUDIO_INPUT,
              "Varies the phase (-5 to +5 Volts), used for frequency modulation style synthesis.  Don't "
              "work on Pulse waveform.",
              &phase_mod_);
    list_plug(plugs, plug_freq_scale, &freq_scale_, "Freq Scale", DR_PARAMETER, DT_ENUM, "0",
              "1 Volt/Octave, 1 Volt/kHz ", 0,
              "Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
    list_plug(plugs, plug_pm_depth, nullptr, "PM Depth", DR_IN, DT_FSAMPLE, "5", "100, 0, 10, 0",
              IO_AUDIO_INPUT, "Varies the phase modulation depth (0 to 10 Volts)", &pm_depth_);
    list_plug(plugs, plug_smooth, &smooth_peaks_, "Smooth Peaks (Gibbs Effect)", DR_PARAMETER, DT_BOOL, "1",
              "", 0,
              "Improves the Wave Appearance by rolling off upper harmonics, reduces wave 'brightness' "
              "though.",
              nullptr);
    list_plug(plugs, plug_sync_fade, &sync_fade_enabled_, "Sync X-Fade (Anti Alias)", DR_PARAMETER, DT_BOOL,
              "1", "", 0,
              "Reduces Alias noise when Syncing at Audio rates. Can be disabled to provide precise "
              "note-on phase sync (usefull for phase modulation patches)",
              nullptr);
}

void ug_oscillator2::open() {
    pitch_lookup_ = &fill_osc_pitch_lookup(sample_rate());
    sets_ = &osc_shared_tables();
    ug_base::open();
    choose_table_set();
    choose_sub_process();
    plugs[plug_audio_out]->transmit_state(clock, ST_RUN);
    post_callback_event(clock, &ug_oscillator2::reset_phase);
}

uint32_t ug_oscillator2::pitch_to_increment(float pitch) const noexcept {
    return kv::pitch_to_increment(pitch, freq_scale_, *pitch_lookup_, sample_rate());
}

bool ug_oscillator2::streams(int32_t plug) const noexcept {
    return plugs[static_cast<size_t>(plug)]->state == ST_RUN;
}

int32_t ug_oscillator2::wave() const noexcept {
    // A value outside the list (a damaged document) plays the saw, the plug's default.
    return waveform_ >= w_sine && waveform_ <= w_pink ? static_cast<int32_t>(waveform_) : int32_t{w_saw};
}

void ug_oscillator2::reset_phase() noexcept {
    const int32_t at = get_block_position();
    modulation_offset_ = wrap_phase_trunc(modulation_of(phase_mod_[at], pm_depth_[at]));
    phase_ = 0u - modulation_offset_;
    sync_low_ = sync_[at] <= 0.0f;
}

void ug_oscillator2::choose_table_set() noexcept {
    switch (wave()) {
    case w_sine:
        table_set_ = &sets_->sine;
        break;
    case w_saw:
    case w_ramp:
    case w_pulse:
        table_set_ = smooth_peaks_ ? &sets_->saw_smooth : &sets_->saw_plain;
        break;
    case w_triangle:
        table_set_ = &sets_->triangle;
        break;
    default:
        table_set_ = nullptr;
        break;
    }
    if (table_set_) {
        playing_ = target_ = table_set_->front().get();
        table_ = playing_->data.get();
        window_low_ = window_high_ = max_increment;
        increment_ = pitch_to_increment(pitch_[get_block_position()]);
        choose_table(increment_);
    } else {
        playing_ = target_ = sets_->sine.front().get();
        table_ = playing_->data.get();
        increment_ = 0;
    }
}

void ug_oscillator2::choose_table(uint32_t c) noexcept {
    if (table_fade_count_ > 0 || (window_low_ <= c && c <= window_high_)) return;
    if (table_set_) {
        const wavetable_set& set = *table_set_;
        if (set.back()->top_bound < c) {
            target_ = &sets_->silent;
        } else {
            size_t k = set.size() - 1;
            while (k > 0 && c < set[k]->switch_down_bound) --k;
            target_ = set[k].get();
        }
        table_fade_count_ = table_fade_length;
        choose_sub_process();
        window_low_ = target_->keep_low_bound;
        window_high_ = target_->top_bound;
    }
    table_ = playing_->data.get();
}

void ug_oscillator2::choose_sub_process() noexcept {
    const int32_t w = wave();
    if (w == w_white) {
        set_sub_process(&ug_oscillator2::sub_process_noise<false>);
        return;
    }
    if (w == w_pink) {
        set_sub_process(&ug_oscillator2::sub_process_noise<true>);
        return;
    }
    const bool width_runs = streams(plug_pulse_width);
    if (w == w_pulse && !width_runs) pulse_offset_ = pulse_offset_for(pulse_width_[get_block_position()]);

    // One routine per combination keeps the input states out of the sample loops.
    using osc = ug_oscillator2;
    static constexpr process_func routines[4][2][2] = {
        {{static_cast<process_func>(&osc::sub_process_wave<0, false, false>),
          static_cast<process_func>(&osc::sub_process_wave<0, false, true>)},
         {static_cast<process_func>(&osc::sub_process_wave<0, true, false>),
          static_cast<process_func>(&osc::sub_process_wave<0, true, true>)}},
        {{static_cast<process_func>(&osc::sub_process_wave<1, false, false>),
          static_cast<process_func>(&osc::sub_process_wave<1, false, true>)},
         {static_cast<process_func>(&osc::sub_process_wave<1, true, false>),
          static_cast<process_func>(&osc::sub_process_wave<1, true, true>)}},
        {{static_cast<process_func>(&osc::sub_process_wave<2, false, false>),
          static_cast<process_func>(&osc::sub_process_wave<2, false, true>)},
         {static_cast<process_func>(&osc::sub_process_wave<2, true, false>),
          static_cast<process_func>(&osc::sub_process_wave<2, true, true>)}},
        {{static_cast<process_func>(&osc::sub_process_wave<3, false, false>),
          static_cast<process_func>(&osc::sub_process_wave<3, false, true>)},
         {static_cast<process_func>(&osc::sub_process_wave<3, true, false>),
          static_cast<process_func>(&osc::sub_process_wave<3, true, true>)}},
    };
    const int32_t wave_class = w == w_ramp ? 1 : w == w_pulse ? (width_runs ? 3 : 2) : 0;
    const process_func base =
        routines[wave_class][streams(plug_pitch) ? 1 : 0][streams(plug_phase_mod) ? 1 : 0];
    sync_inner_ = fade_inner_ = base;
    const process_func table_level =
        table_fade_count_ > 0 ? static_cast<process_func>(&osc::sub_process_table_fade) : base;
    if (streams(plug_sync) || sync_fade_count_ > 0) {
        sync_inner_ = table_level;
        set_sub_process(&osc::sub_process_sync);
    } else {
        sub_process = table_level;
    }
}

void ug_oscillator2::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    const bool stopped = state != ST_RUN;
    switch (c->input->index) {
    case plug_phase_mod:
        if (stopped) apply_modulation_once();
        break;
    case plug_sync:
        if (stopped) {
            const int32_t at = get_block_position();
            const bool low = sync_[at] <= 0.0f;
            if (low != sync_low_) {
                sync_low_ = low;
                if (!low) sync_reset(0, phase_mod_[at], pm_depth_[at]);
            }
        }
        break;
    case plug_pitch:
    case plug_freq_scale:
        if (stopped && table_set_) {
            increment_ = pitch_to_increment(pitch_[get_block_position()]);
            choose_table(increment_);
        }
        break;
    case plug_waveform:
    case plug_smooth:
        choose_table_set();
        break;
    default:
        break;
    }
    choose_sub_process();
}

void ug_oscillator2::apply_modulation_once() noexcept {
    const int32_t at = get_block_position();
    const float q = modulation_of(phase_mod_[at], pm_depth_[at]);
    phase_ += modulation_offset_ - wrap_phase_round(q);
    modulation_offset_ = wrap_phase_trunc(q);
}

void ug_oscillator2::sync_reset(uint32_t new_phase_before_modulation, float pm, float depth) noexcept {
    modulation_offset_ = wrap_phase_trunc(modulation_of(pm, depth));
    const uint32_t new_phase = new_phase_before_modulation - modulation_offset_;
    sync_jump_ = phase_ - new_phase;
    phase_ = new_phase;
    if (sync_fade_enabled_) sync_fade_count_ = sync_fade_length;
}

// The fixed-pitch table reads, which run several samples at once within one copy.
lane_routine_table ug_oscillator2::lane_routines() const noexcept {
    using osc = ug_oscillator2;
    static constexpr lane_routine routines[] = {
        {static_cast<process_func>(&osc::sub_process_wave<0, false, false>),
         &one_after_another<osc, &osc::sub_process_wave<0, false, false>>},
        {static_cast<process_func>(&osc::sub_process_wave<1, false, false>),
         &one_after_another<osc, &osc::sub_process_wave<1, false, false>>}};
    return {routines, 2};
}

template <int Wave, bool PitchRuns, bool PmRuns>
void ug_oscillator2::sub_process_wave(int32_t pos, int32_t count) noexcept {
    if constexpr (PitchRuns) choose_table(pitch_to_increment(pitch_[pos]));
    const float* t = table_;
    float* out = out_ + pos;
    const float* pitch = pitch_ + pos;
    const float* width = pulse_width_ + pos;
    const float* pm = phase_mod_ + pos;
    const float* depth = pm_depth_ + pos;
    uint32_t phase = phase_;
    uint32_t modulation = modulation_offset_;
    const uint32_t increment = increment_;
    const uint32_t offset = pulse_offset_;
    if constexpr (Wave <= 1 && !PitchRuns && !PmRuns) {
        phase_ = read_table_run(t, phase, increment, out, count, Wave == 1);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if constexpr (Wave == 0) {
            out[i] = read_table(t, phase);
        } else if constexpr (Wave == 1) {
            out[i] = -read_table(t, phase);
        } else if constexpr (Wave == 2) {
            out[i] = read_table(t, phase - offset) - read_table(t, phase);
        } else {
            out[i] = read_table(t, phase - pulse_offset_for(width[i])) - read_table(t, phase);
        }
        uint32_t step = increment;
        if constexpr (PitchRuns) step = pitch_to_increment(pitch[i]);
        if constexpr (PmRuns) {
            const float q = modulation_of(pm[i], depth[i]);
            phase += step + modulation - wrap_phase_round(q);
            modulation = wrap_phase_trunc(q);
        } else {
            phase += step;
        }
    }
    phase_ = phase;
    modulation_offset_ = modulation;
}

template <bool Pink>
void ug_oscillator2::sub_process_noise(int32_t pos, int32_t count) noexcept {
    // The engine's generator, shared by all its noise oscillators.
    uint32_t s = master->noise_state;
    float* out = out_ + pos;
    for (int32_t i = 0; i < count; ++i) {
        s = s * 1664525u + 1013904223u;
        // The low 23 bits as the mantissa of a number in [1, 2): uniform, then centred.
        const float w = std::bit_cast<float>(0x3F800000u | (s & 0x7FFFFFu)) - 1.5f;
        if constexpr (Pink) {
            float* b = pink_;
            b[0] = 0.997f * b[0] + 0.029591f * w;
            b[1] = 0.985f * b[1] + 0.032534f * w;
            b[2] = 0.95f * b[2] + 0.048056f * w;
            b[3] = 0.85f * b[3] + 0.090579f * w;
            b[4] = 0.62f * b[4] + 0.10899f * w;
            b[5] = 0.25f * b[5] + 0.255784f * w;
            out[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5];
        } else {
            out[i] = w;
        }
    }
    master->noise_state = s;
}

void ug_oscillator2::sub_process_table_fade(int32_t pos, int32_t count) noexcept {
    const int32_t n = std::min(count, table_fade_count_);
    const int32_t f = table_fade_count_;
    const uint32_t phase = phase_;
    const uint32_t modulation = modulation_offset_;
    (this->*fade_inner_)(pos, n);
    std::copy(out_ + pos, out_ + pos + n, table_fade_old_);
    phase_ = phase;
    modulation_offset_ = modulation;
    const osc_wavetable* old = playing_;
    playing_ = target_;
    table_ = playing_->data.get();
    (this->*fade_inner_)(pos, n);
    float* out = out_ + pos;
    for (int32_t k = 1; k <= n; ++k) {
        const float x = static_cast<float>(f) * 0.05f - static_cast<float>(k) * 0.04761905f;
        out[k - 1] = (1.0f - x) * out[k - 1] + x * table_fade_old_[k - 1];
    }
    table_fade_count_ -= n;
    if (count > n) (this->*fade_inner_)(pos + n, count - n);
    if (table_fade_count_ > 0) {
        playing_ = old;
        table_ = old->data.get();
        return;
    }
    choose_table(streams(plug_pitch) ? pitch_to_increment(pitch_[pos + count - 1]) : increment_);
    choose_sub_process();
}

void ug_oscillator2::run_sync_stretch(int32_t pos, int32_t count) noexcept {
    if (sync_fade_count_ > 0)
        sub_process_sync_fade(pos, count);
    else
        (this->*sync_inner_)(pos, count);
}

void ug_oscillator2::sub_process_sync(int32_t pos, int32_t count) noexcept {
    const float* s = sync_;
    const int32_t end = pos + count;
    int32_t start = pos;
    for (int32_t i = pos; i < end; ++i) {
        const bool low = s[i] <= 0.0f;
        if (low == sync_low_) continue;
        if (i > start) run_sync_stretch(start, i - start);
        start = i;
        sync_low_ = low;
        if (low) continue;
        // Phase 0 lies at the interpolated zero crossing, a fraction of a sample before i.
        const double prev = i == pos ? last_sync_sample_ : s[i - 1];
        const double cur = s[i];
        const double since_crossing = cur / (cur - prev);
        const double c = pitch_to_increment(pitch_[i]);
        sync_reset(wrap_phase_trunc(since_crossing * c), phase_mod_[i], pm_depth_[i]);
    }
    if (end > start) run_sync_stretch(start, end - start);
    last_sync_sample_ = s[end - 1];
    if (sync_fade_count_ <= 0 && !streams(plug_sync)) choose_sub_process();
}

void ug_oscillator2::sub_process_sync_fade(int32_t pos, int32_t count) noexcept {
    const int32_t n = std::min(count, sync_fade_count_);
    const int32_t f = sync_fade_count_;
    const uint32_t phase = phase_;
    const uint32_t modulation = modulation_offset_;
    // The old waveform, as if the reset had not happened.
    phase_ = phase + sync_jump_;
    (this->*sync_inner_)(pos, n);
    std::copy(out_ + pos, out_ + pos + n, sync_fade_old_);
    phase_ = phase;
    modulation_offset_ = modulation;
    (this->*sync_inner_)(pos, n);
    float* out = out_ + pos;
    for (int32_t k = 1; k <= n; ++k) {
        const float x = static_cast<float>(f) * 0.25f - 0.2f * static_cast<float>(k);
        out[k - 1] = (1.0f - x) * out[k - 1] + x * sync_fade_old_[k - 1];
    }
    sync_fade_count_ -= n;
    if (count > n) (this->*sync_inner_)(pos + n, count - n);
}

} // namespace kv

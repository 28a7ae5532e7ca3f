#include "modules/sound/soundfont_user.h"

#include "modules/sound/vector_isa.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv {

namespace {
int64_t address_offset(const Qzone& z, int fine, int coarse) noexcept {
    return int64_t{z.GetGenerator(coarse)} * 32768 + z.GetGenerator(fine);
}

#if defined(__SSE2__)
// The same four taps of two rows: row_a's in the low half, row_b's in the high half.
KV_TARGET_AVX2 inline __m256 two_rows(const float* row_a, const float* row_b) noexcept {
    return _mm256_set_m128(_mm_loadu_ps(row_b), _mm_loadu_ps(row_a));
}

// A side's eight samples from at - 3 as floats (exact for 16-bit values).
KV_TARGET_AVX2 inline __m256 eight_samples(const int16_t* data, int64_t at) noexcept {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at - 3))));
}

// Four taps' products added to sum in tap order, lanes {a right, a left, b right, b left} of each
// half: rows a and b give the taps' weights, x_first and x_second the taps' samples {right, left}
// in pairs. 0x44 and 0xEE take a half's low and high pair twice, as movelh and movehl of x with x.
KV_TARGET_AVX2 inline __m256 four_taps(__m256 sum, __m256 a, __m256 b, __m256 x_first,
                                       __m256 x_second) noexcept {
    sum = _mm256_add_ps(
        sum, _mm256_mul_ps(_mm256_shuffle_ps(a, b, 0x00), _mm256_shuffle_ps(x_first, x_first, 0x44)));
    sum = _mm256_add_ps(
        sum, _mm256_mul_ps(_mm256_shuffle_ps(a, b, 0x55), _mm256_shuffle_ps(x_first, x_first, 0xEE)));
    sum = _mm256_add_ps(
        sum, _mm256_mul_ps(_mm256_shuffle_ps(a, b, 0xAA), _mm256_shuffle_ps(x_second, x_second, 0x44)));
    sum = _mm256_add_ps(
        sum, _mm256_mul_ps(_mm256_shuffle_ps(a, b, 0xFF), _mm256_shuffle_ps(x_second, x_second, 0xEE)));
    return sum;
}

// interpolate_pair's lanes for two frames at once, frame a in the low half of each register and
// frame b in the high half: every shuffle, multiply and add below acts within a half exactly as
// its SSE form does on a frame, so each frame's bits are those of interpolate_pair.
KV_TARGET_AVX2 void interpolate_two_pairs(const int16_t* data, const float* sinc,
                                          const ug_soundfont_user::cursor& a,
                                          const ug_soundfont_user::cursor& b,
                                          ug_soundfont_user::stereo_frame* out) noexcept {
    const float* row_a = sinc + size_t{8} * (a.phase >> 19);
    const float* row_b = sinc + size_t{8} * (b.phase >> 19);
    const __m256 a_low = two_rows(row_a, row_b);
    const __m256 a_high = two_rows(row_a + 4, row_b + 4);
    const __m256 b_low = two_rows(row_a + 8, row_b + 8);
    const __m256 b_high = two_rows(row_a + 12, row_b + 12);
    // Taps 0-3 of both frames in one register, taps 4-7 in the other.
    const __m256 right_a = eight_samples(data, a.right);
    const __m256 right_b = eight_samples(data, b.right);
    const __m256 left_a = eight_samples(data, a.left);
    const __m256 left_b = eight_samples(data, b.left);
    const __m256 r_low = _mm256_permute2f128_ps(right_a, right_b, 0x20);
    const __m256 r_high = _mm256_permute2f128_ps(right_a, right_b, 0x31);
    const __m256 l_low = _mm256_permute2f128_ps(left_a, left_b, 0x20);
    const __m256 l_high = _mm256_permute2f128_ps(left_a, left_b, 0x31);
    const __m256 x01 = _mm256_unpacklo_ps(r_low, l_low);
    const __m256 x23 = _mm256_unpackhi_ps(r_low, l_low);
    const __m256 x45 = _mm256_unpacklo_ps(r_high, l_high);
    const __m256 x67 = _mm256_unpackhi_ps(r_high, l_high);
    const __m256 sum =
        four_taps(four_taps(_mm256_setzero_ps(), a_low, b_low, x01, x23), a_high, b_high, x45, x67);
    const auto w_a = static_cast<float>(a.phase & 0x7FFFF);
    const auto w_b = static_cast<float>(b.phase & 0x7FFFF);
    const float rest_a = 524288.0f - w_a;
    const float rest_b = 524288.0f - w_b;
    const __m256 weighted =
        _mm256_mul_ps(sum, _mm256_setr_ps(rest_a, rest_a, w_a, w_a, rest_b, rest_b, w_b, w_b));
    const __m256 mixed = _mm256_mul_ps(_mm256_add_ps(weighted, _mm256_shuffle_ps(weighted, weighted, 0xEE)),
                                       _mm256_set1_ps(1.0f / 68719476736.0f));
    const __m128 of_a = _mm256_castps256_ps128(mixed);
    const __m128 of_b = _mm256_extractf128_ps(mixed, 1);
    out[0] = {_mm_cvtss_f32(_mm_shuffle_ps(of_a, of_a, 0x55)), _mm_cvtss_f32(of_a)};
    out[1] = {_mm_cvtss_f32(_mm_shuffle_ps(of_b, of_b, 0x55)), _mm_cvtss_f32(of_b)};
}
#endif
} // namespace

ug_soundfont_user::ug_soundfont_user(const float* sinc) noexcept
    : sinc_(sinc), wide_pairs_(runs_vector_isa(vector_isa::avx2)) {}

void ug_soundfont_user::stereo_values(const cursor& a, const cursor& b, stereo_frame* out) const noexcept {
#if defined(__SSE2__)
    if (wide_pairs_ && sinc_) {
        interpolate_two_pairs(data_, sinc_, a, b, out);
        return;
    }
#endif
    out[0] = stereo_value_at(a);
    out[1] = stereo_value_at(b);
}

ug_soundfont_user::pick ug_soundfont_user::select_zone(const CSoundFont& bank, int channel, int key,
                                                       int velocity) noexcept {
    playing_ = false;
    const Qzone* found = bank.FindZone(channel, key, velocity);
    if (!found) return pick::none;
    const auto id = static_cast<uint16_t>(found->GetGenerator(sf_gen::sample_id));
    if (id >= bank.sample_header_count()) return pick::none;
    const sf_sample_header* main = &bank.GetSampleHeader(id);
    if ((main->sample_type & sf_rom_sample) != 0) return pick::rom;

    zone_ = *found;
    zone_.channel = static_cast<int16_t>(channel);
    const sf_sample_header* partner = nullptr;
    if ((main->sample_type & sf_mono_sample) == 0) {
        partner = &bank.GetSampleHeader(main->sample_link);
        // A partner kept in ROM has no data here: the pair plays as its one sample.
        if ((partner->sample_type & sf_rom_sample) != 0) partner = nullptr;
        if (partner && (main->sample_type & sf_left_sample) != 0) std::swap(main, partner);
    }
    sample_ = main;
    stereo_ = partner != nullptr;
    data_ = bank.sample_data();
    count_ = static_cast<int64_t>(bank.sample_count());
    sample_rate_ = main->sample_rate;

    const int64_t start =
        clamp(main->start + address_offset(zone_, sf_gen::start_offset, sf_gen::start_coarse));
    end_ = std::max(start, clamp(main->end + address_offset(zone_, sf_gen::end_offset, sf_gen::end_coarse)));
    loop_start_ =
        clamp(main->loop_start + address_offset(zone_, sf_gen::loop_start_offset, sf_gen::loop_start_coarse));
    loop_end_ =
        clamp(main->loop_end + address_offset(zone_, sf_gen::loop_end_offset, sf_gen::loop_end_coarse));
    partner_offset_ = partner ? int64_t{partner->start} - int64_t{main->start} : 0;

    loop_mode_ = zone_.GetGenerator(sf_gen::sample_modes) & 3;
    const bool loop_fits =
        main->loop_usable && start <= loop_start_ && loop_start_ < loop_end_ && loop_end_ <= end_;
    if ((loop_mode_ & 1) == 0 || !loop_fits) {
        loop_mode_ &= 2;
        loop_end_ = end_;
    }
    loop_limit_ = std::min(loop_end_, end_);
    position_ = start;
    phase_ = 0;
    increment_ = 0;
    playing_ = true;
    return pick::sample;
}

int ug_soundfont_user::root_key() const noexcept {
    const int overriding = zone_.GetGenerator(sf_gen::root_key);
    return overriding >= 0 ? overriding : (sample_ ? sample_->original_pitch : 60);
}

double ug_soundfont_user::tuning_cents() const noexcept {
    return zone_.GetGenerator(sf_gen::coarse_tune) * 100.0 + zone_.GetGenerator(sf_gen::fine_tune) +
           (sample_ ? sample_->pitch_correction : 0);
}

uint32_t ug_soundfont_user::increment_for(double ratio) noexcept {
    const double x = ratio * one;
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(max_increment)) return max_increment;
    return static_cast<uint32_t>(x);
}

bool ug_soundfont_user::wrap(bool held) noexcept {
    if (loop_mode_ == 1 || (loop_mode_ == 3 && held)) {
        position_ = loop_start_ + (position_ - loop_end_) % (loop_end_ - loop_start_);
        return true;
    }
    loop_limit_ = end_;
    if (position_ >= end_) {
        position_ = end_;
        playing_ = false;
        return false;
    }
    return true;
}

// The two 8-tap sums of a side are sequential chains of float adds, so their latency bounds the
// plain loop. The SSE2 form runs four chains side by side, lanes {a right, a left, b right, b
// left}, each lane doing the same multiplies and adds in the same order as the plain loop, so the
// results are bit for bit the same (separate multiply and add instructions: nothing is fused).
ug_soundfont_user::stereo_frame ug_soundfont_user::interpolate_pair(int64_t right, int64_t left,
                                                                    uint32_t phase) const noexcept {
#if defined(__SSE2__)
    const int16_t* r = data_ + right - 3;
    const int16_t* l = data_ + left - 3;
    if (!sinc_)
        return {static_cast<float>(l[3]) * (1.0f / 131072.0f), static_cast<float>(r[3]) * (1.0f / 131072.0f)};
    const float* row = sinc_ + size_t{8} * (phase >> 19);
    // Rows r and r + 1 of the table, four taps a register.
    const __m128 a_low = _mm_loadu_ps(row);
    const __m128 a_high = _mm_loadu_ps(row + 4);
    const __m128 b_low = _mm_loadu_ps(row + 8);
    const __m128 b_high = _mm_loadu_ps(row + 12);
    // Eight samples a side as floats (exact for 16-bit values), then paired: {right k, left k, ...}.
    const auto widen = [](const int16_t* s, __m128& low, __m128& high) noexcept {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        low = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
        high = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
    };
    __m128 r_low, r_high, l_low, l_high;
    widen(r, r_low, r_high);
    widen(l, l_low, l_high);
    const __m128 x01 = _mm_unpacklo_ps(r_low, l_low);
    const __m128 x23 = _mm_unpackhi_ps(r_low, l_low);
    const __m128 x45 = _mm_unpacklo_ps(r_high, l_high);
    const __m128 x67 = _mm_unpackhi_ps(r_high, l_high);
    __m128 sum = _mm_setzero_ps();
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a_low, b_low, 0x00), _mm_movelh_ps(x01, x01)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a_low, b_low, 0x55), _mm_movehl_ps(x01, x01)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a_low, b_low, 0xAA), _mm_movelh_ps(x23, x23)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a_low, b_low, 0xFF), _mm_movehl_ps(x23, x23)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a_high, b_high, 0x00), _mm_movelh_ps(x45, x45)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a_high, b_high, 0x55), _mm_movehl_ps(x45, x45)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a_high, b_high, 0xAA), _mm_movelh_ps(x67, x67)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a_high, b_high, 0xFF), _mm_movehl_ps(x67, x67)));
    const auto w = static_cast<float>(phase & 0x7FFFF);
    const float rest = 524288.0f - w;
    const __m128 weighted = _mm_mul_ps(sum, _mm_setr_ps(rest, rest, w, w));
    const __m128 mixed = _mm_mul_ps(_mm_add_ps(weighted, _mm_movehl_ps(weighted, weighted)),
                                    _mm_set1_ps(1.0f / 68719476736.0f));
    return {_mm_cvtss_f32(_mm_shuffle_ps(mixed, mixed, 0x55)), _mm_cvtss_f32(mixed)};
#else
    return {interpolate(left, phase), interpolate(right, phase)};
#endif
}

float ug_soundfont_user::interpolate(int64_t at, uint32_t phase) const noexcept {
    const int16_t* s = data_ + at - 3;
    if (!sinc_) return static_cast<float>(s[3]) * (1.0f / 131072.0f);
    const float* row = sinc_ + size_t{8} * (phase >> 19);
    float a = 0.0f;
    float b = 0.0f;
    for (int k = 0; k < 8; ++k) {
        const auto x = static_cast<float>(s[k]);
        a += row[k] * x;
        b += row[8 + k] * x;
    }
    const auto w = static_cast<float>(phase & 0x7FFFF);
    return (a * (524288.0f - w) + b * w) * (1.0f / 68719476736.0f);
}

} // namespace kv

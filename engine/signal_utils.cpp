/*
 * Holds the lookup tables, the windowed-sinc table, the two-threshold gate, state names and the
 * denormal switch. A table must be sized with set_size and filled before interpolate reads it; the
 * shared sinc table does both on first use, and its filled flag tells later callers to return at
 * once.
 */
#include "engine/signal_utils.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kv {

namespace {

void check_size(int32_t n) {
    if (n < 0) throw std::invalid_argument("lookup table size must not be negative");
}

// Narrows first, because a double that is perfectly normal can still become a subnormal float.
float flush_denormal(double v) noexcept {
    const auto f = static_cast<float>(v);
    return std::fpclassify(f) == FP_SUBNORMAL ? 0.0f : f;
}

} // namespace

void ULookup::set_size(int32_t n) {
    // Checked before the cast to size_t, which would turn -1 into a huge length.
    check_size(n);
    data = std::make_unique<float[]>(static_cast<size_t>(n));
    size = n;
}

float ULookup::interpolate(float position) const noexcept {
    if (size < 1) return 0.0f;
    // Negative positions and NaN read entry 0 (the comparison is false for NaN).
    const float x = position > 0.0f ? position * static_cast<float>(steps_per_unit) : 0.0f;
    // Past this line i + 1 is at most size - 1. With 513 entries, position 0.5 gives x = 256 and
    // blends entries 256 and 257.
    if (!(x < static_cast<float>(size - 1))) return data[size - 1];
    const auto i = static_cast<int32_t>(x); // truncates toward zero
    return data[i] + (x - static_cast<float>(i)) * (data[i + 1] - data[i]);
}

void ULookup_Integer::set_size(int32_t n) {
    check_size(n);
    data = std::make_unique<int32_t[]>(static_cast<size_t>(n));
    size = n;
}

void Uwavetable::set_value(int32_t index, float x) noexcept {
    data[index] = std::fabs(x) < 1e-20f ? 0.0f : x;
}

ULookup& get_sinc_interpolation_table(ULookup& shared) {
    if (shared.filled.load(std::memory_order_acquire)) return shared;
    shared.set_size(sinc_table_size);
    float* t = shared.data.get();
    for (int32_t i = 0; i < sinc_table_size; ++i) t[i] = 0.0f;

    constexpr double pi = std::numbers::pi;
    for (int i = 0; i < 32; ++i) {
        for (int k = 0; k < 8; ++k) {
            const double x = i / 32.0 - 4.0 + k;
            const double w = std::cos(pi * x / 8.0);
            const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
            // Taps are stored in reverse: row 0 has x = 0 at k = 4, so its peak lands in t[3].
            t[8 * i + 7 - k] = static_cast<float>(w * w * sinc);
        }
    }
    // Row 32 (a whole sample on) is row 0 one tap later.
    t[256] = 0.0f;
    for (int k = 0; k < 7; ++k) t[257 + k] = t[k];
    t[264] = t[7];
    // Each row is scaled to sum to 1, so a constant signal keeps its level at every fractional
    // position.
    for (int r = 0; r < 33; ++r) {
        double sum = 0.0;
        for (int k = 0; k < 8; ++k) sum += t[8 * r + k];
        for (int k = 0; k < 8; ++k) t[8 * r + k] = flush_denormal(t[8 * r + k] / sum);
    }
    // Pairs with the acquire load above: a caller that sees true also sees the finished entries.
    shared.filled.store(true, std::memory_order_release);
    return shared;
}

ULookup& shared_sinc_interpolation_table() {
    // The initialisation of a function's static runs once, and other threads wait for it.
    static ULookup table;
    static const bool filled = get_sinc_interpolation_table(table).filled.load();
    (void)filled;
    return table;
}

bool hysteresis_gate(float x, bool& state) noexcept {
    // Between the thresholds nothing changes: 0.25 leaves either state as it is, and so does NaN.
    if (state && x < 1.0f / 6.0f) {
        state = false;
        return true;
    }
    if (!state && x > 1.0f / 3.0f) {
        state = true;
        return true;
    }
    return false;
}

const char* GetStatString(int32_t state) noexcept {
    switch (state) {
    case 0:
        return "ST_STOP";
    case 1:
        return "ST_STATIC";
    case 2:
        return "ST_RUN";
    default:
        return "GetStatString ERROR";
    }
}

void enable_flush_to_zero() noexcept {
#if defined(__SSE__)
    // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#elif defined(__aarch64__)
    uint64_t fpcr = 0;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= uint64_t{1} << 24; // FZ
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
}

} // namespace kv

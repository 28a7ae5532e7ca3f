#pragma once
// The one way signal, control and file values become integers: a NaN counts as 0, then the
// value is clamped to the target range before it is truncated, so no input (NaN, infinity, a
// pitch of a million volts) can make the conversion undefined.
//
// Any thread; never allocates.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kv {

// Truncates x toward zero into [lo, hi].
template <class Int>
constexpr Int checked_float_to_int(double x, Int lo = std::numeric_limits<Int>::min(),
                                   Int hi = std::numeric_limits<Int>::max()) noexcept {
    if (x != x) x = 0.0;
    if (x <= static_cast<double>(lo)) return lo;
    if (x >= static_cast<double>(hi)) return hi;
    return static_cast<Int>(x);
}

// A value in cycles-times-2^32 (any size) taken to the nearest integer and wrapped modulo 2^32.
inline uint32_t wrap_phase_round(double x) noexcept {
    // 2^62 keeps the rounding exact-integer arithmetic inside int64; beyond it only the wrap matters.
    constexpr double limit = 4611686018427387904.0;
    return static_cast<uint32_t>(checked_float_to_int<int64_t>(
        std::nearbyint(x), static_cast<int64_t>(-limit), static_cast<int64_t>(limit)));
}

// The same truncated toward zero.
inline uint32_t wrap_phase_trunc(double x) noexcept {
    constexpr double limit = 4611686018427387904.0;
    return static_cast<uint32_t>(
        checked_float_to_int<int64_t>(x, static_cast<int64_t>(-limit), static_cast<int64_t>(limit)));
}

} // namespace kv

#pragma once
// Phases from values of any size: the checked conversion, then the wrap of a 32-bit phase, so no
// input (NaN, infinity, a pitch of a million volts) can make the conversion undefined.
//
// Any thread; never allocates.

#include "engine/signal_utils.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kv {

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

#pragma once
// What the voltage-controlled filters share: pitch-indexed coefficient tables (514 entries, entry
// i for the pitch sample i/512, entry 513 only the upper neighbour of the interpolation), built
// once per name and rate tag and kept for the life of the program, and the denormal flush their
// recursions apply to every new state.
//
// Threads: shared_filter_table runs in a module's open (it may allocate and locks while a table is
// built); the readers below run on the engine thread and never allocate, lock or throw.

#include "engine/signal_utils.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv {

inline constexpr int32_t filter_table_entries = 514;
using filter_table = std::array<float, filter_table_entries>;
// Entry i of a table at a sample rate (the rate is passed truncated to an integer, or -1 for
// tables that do not depend on it).
using filter_table_fill = double (*)(int32_t i, double rate);

// The table of that name and tag, filled by `fill` the first time it is asked for. Entries of a
// magnitude below 1e-20 are stored as 0.
const filter_table& shared_filter_table(const char* name, int32_t tag, filter_table_fill fill);

// The sample rate as a table tag: truncated, at least 1.
int32_t rate_tag(float sample_rate) noexcept;

// Linear interpolation at 512 x p for 0 <= p < 1 (position truncated); p of 1 or more, or NaN,
// reads entry 512.
inline float read_pitch_table(const filter_table& t, float p) noexcept {
    if (!(p < 1.0f)) return t[512];
    const float x = p * 512.0f;
    const int32_t i = checked_float_to_int<int32_t>(x, 0, 511);
    const float frac = x - static_cast<float>(i);
    const float lo = t[static_cast<std::size_t>(i)];
    return lo + frac * (t[static_cast<std::size_t>(i) + 1] - lo);
}

// Added and taken away again: magnitudes far below it (denormals in particular) come out as exact
// zeros, so a decaying recursion ends in silence instead of slow denormal arithmetic.
inline constexpr float denormal_flush = 1e-18f;
inline float flush(float x) noexcept {
    const float up = x + denormal_flush;
    return up - denormal_flush;
}

// 440 Hz x 2^(10 p - 5): the frequency of a pitch sample at 1 V per octave (5 V = 440 Hz).
double pitch_to_hz(double p) noexcept;

// 2 pi as the single-precision constant every filter's coefficient uses.
inline constexpr double two_pi_f = 6.2831855;

} // namespace kv

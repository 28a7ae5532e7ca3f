#pragma once
// Gamma tables for blending skin pixels in linear light. Levels 0 to 255 map to linear values on
// a scale of 0 to 16384 (gamma 2.2); the inverse picks the level whose linear value lies nearest.
//
// The tables are built once, on first use or by build_gamma_tables at start-up, and only read
// afterwards, so any thread may use them.

#include <array>
#include <cstdint>

namespace kv {

// Linear value of each level: floor(16384 * (i / 255)^2.2 + 0.5).
const std::array<int32_t, 256>& gamma_table();
// Midpoints between neighbouring linear values: entry 0 is 0, entry i is the mean of i - 1 and i.
const std::array<int32_t, 256>& gamma_thresholds();
// Builds both tables unless they exist.
void build_gamma_tables();
// The level 0 to 255 whose linear value is nearest to v; on an exact midpoint the lower one.
int gamma_to_level(int32_t v) noexcept;

} // namespace kv

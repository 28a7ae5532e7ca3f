#pragma once
// The program-wide pseudo-random generator of 15-bit values (0 .. 32767). Its sequence for a
// given seed is fixed: state := state * 214013 + 2531011 (mod 2^32), value := (state >> 16) &
// 0x7FFF. Before the first rand_seed it behaves as if seeded with 1.
//
// Thread rules: meant for the GUI thread, where a seeded sequence is reproducible. The random
// voltage and thrasher modules also reseed and draw from it on the engine thread; that is safe
// (the state is one lock-free atomic word, nothing allocates or waits) but values then
// interleave between the threads, so only single-thread use is deterministic.

#include <cstdint>

namespace kv::platform {

inline constexpr int rand15_max = 32767;

void rand_seed(unsigned seed) noexcept;
// 0 .. rand15_max.
int rand15() noexcept;

} // namespace kv::platform

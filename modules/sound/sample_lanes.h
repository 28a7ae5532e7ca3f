#pragma once
// Four samples at once for loops without a recursion, in the compiler's vector types (the width
// every x86-64 processor has): every lane is the same single-precision operation as the
// one-sample loop (no reassociation, no fused multiply-add), so the results are the same to the
// bit. The sample-at-a-time loop finishes what is left over.
//
// Any thread; never allocates.

#include "modules/sound/vector_isa.h"

#include <cstdint>
#include <cstring>

namespace kv {

using sample_lanes = float __attribute__((vector_size(16)));
inline constexpr int32_t lane_count = 4;

inline sample_lanes load_lanes(const float* p) noexcept {
    sample_lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_lanes(float* p, sample_lanes v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

inline sample_lanes splat_lanes(float x) noexcept {
    return sample_lanes{x, x, x, x};
}

// Eight and sixteen samples at once, for the versions of a loop built for AVX2 and AVX-512 (see
// vector_isa.h). Values of these types are loaded and stored with memcpy inside the loop itself:
// passing one to or from a function built for plain x86-64 would change the calling convention.
using sample_lanes8 = float __attribute__((vector_size(32)));
using sample_lanes16 = float __attribute__((vector_size(64)));

// out = g × in for count samples (out may be in itself), in the version of the loop built for isa
// (the plain one where this processor does not run isa): every version gives the plain loop's bits.
using scale_loop = void (*)(float g, const float* in, float* out, int32_t count) noexcept;
scale_loop scale_loop_for(vector_isa isa) noexcept;

// Eight samples of eight lanes turned into eight lanes' values of eight samples, and back: v[j][k]
// becomes v[k][j]. For the AVX2 and AVX-512 versions only.
__attribute__((always_inline)) inline void transpose8(sample_lanes8 (&v)[8]) noexcept {
    const sample_lanes8 t0 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const sample_lanes8 t1 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const sample_lanes8 t2 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const sample_lanes8 t3 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const sample_lanes8 t4 = __builtin_shufflevector(v[4], v[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const sample_lanes8 t5 = __builtin_shufflevector(v[4], v[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const sample_lanes8 t6 = __builtin_shufflevector(v[6], v[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const sample_lanes8 t7 = __builtin_shufflevector(v[6], v[7], 2, 10, 3, 11, 6, 14, 7, 15);
    const sample_lanes8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const sample_lanes8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const sample_lanes8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const sample_lanes8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const sample_lanes8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const sample_lanes8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const sample_lanes8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const sample_lanes8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    v[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    v[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    v[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    v[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    v[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    v[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    v[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    v[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

} // namespace kv

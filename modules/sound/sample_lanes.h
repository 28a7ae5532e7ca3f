#pragma once
// Four samples at once for loops without a recursion, in the compiler's vector types (the width
// every x86-64 processor has): every lane is the same single-precision operation as the
// one-sample loop (no reassociation, no fused multiply-add), so the results are the same to the
// bit. The sample-at-a-time loop finishes what is left over.
//
// Any thread; never allocates.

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

} // namespace kv

#include "modules/sound/sample_lanes.h"

#include <cstdint>
#include <cstring>

namespace kv {

namespace {
// out[0 .. count) = g × in[0 .. count) with whole registers of V; count a multiple of the width.
template <class V>
__attribute__((always_inline)) inline void scale_registers(const V& gv, const float* in, float* out,
                                                           int32_t count) noexcept {
    constexpr int32_t width = sizeof(V) / sizeof(float);
#pragma GCC unroll 8
    for (int32_t i = 0; i < count; i += width) {
        V x;
        std::memcpy(&x, in + i, sizeof x);
        x = gv * x;
        std::memcpy(out + i, &x, sizeof x);
    }
}

// Every lane is the one-sample product; in may be out itself. Always inlined, so that each version
// below gets it in its own instruction set. A piece of a whole engine block of 64 samples (eight
// registers of AVX2, four of AVX-512) runs straight through: a chain of gain modules spent a third
// of its instructions on this loop, most of them counting, or working out where to enter a loop
// the compiler had unrolled.
template <class V>
__attribute__((always_inline)) inline void scale_body(float g, const float* in, float* out,
                                                      int32_t count) noexcept {
    constexpr int32_t width = sizeof(V) / sizeof(float);
    constexpr int32_t straight = 64;
    static_assert(straight % width == 0);
    V gv;
    for (int32_t j = 0; j < width; ++j) gv[j] = g;
    if (count == straight) {
        scale_registers(gv, in, out, straight);
        return;
    }
    const int32_t whole = count / width * width;
    scale_registers(gv, in, out, whole);
    for (int32_t i = whole; i < count; ++i) out[i] = g * in[i];
}

KV_TARGET_AVX512 void scale_avx512(float g, const float* in, float* out, int32_t count) noexcept {
    scale_body<sample_lanes16>(g, in, out, count);
}
KV_TARGET_AVX2 void scale_avx2(float g, const float* in, float* out, int32_t count) noexcept {
    scale_body<sample_lanes8>(g, in, out, count);
}
void scale_baseline(float g, const float* in, float* out, int32_t count) noexcept {
    scale_body<sample_lanes>(g, in, out, count);
}
} // namespace

scale_loop scale_loop_for(vector_isa isa) noexcept {
    if (!runs_vector_isa(isa)) isa = vector_isa::baseline;
    switch (isa) {
    case vector_isa::avx512:
        return &scale_avx512;
    case vector_isa::avx2:
        return &scale_avx2;
    case vector_isa::baseline:
        break;
    }
    return &scale_baseline;
}

} // namespace kv

#include "modules/sound/sample_lanes.h"

#include <cstdint>
#include <cstring>

namespace kv {

namespace {
// A register of V at a time, then sample by sample; every lane is the one-sample product. Always
// inlined, so that each version below gets it in its own instruction set. Unrolled: a block of 64
// samples is only eight registers of AVX2, and a chain of gain modules spent a third of its
// instructions on this loop's counting.
template <class V>
__attribute__((always_inline)) inline void scale_body(float g, const float* in, float* out,
                                                      int32_t count) noexcept {
    constexpr int32_t width = sizeof(V) / sizeof(float);
    V gv;
    for (int32_t j = 0; j < width; ++j) gv[j] = g;
    int32_t i = 0;
#pragma GCC unroll 8
    for (; i + width <= count; i += width) {
        V x;
        std::memcpy(&x, in + i, sizeof x);
        x = gv * x;
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < count; ++i) out[i] = g * in[i];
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

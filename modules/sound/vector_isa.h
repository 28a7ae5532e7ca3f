#pragma once
// Which of the wider vector instruction sets a loop may use on this processor. The program is
// built for plain x86-64; loops that gain from wider registers come in versions built for AVX2
// and for AVX-512 (per function, through the target attribute) and pick one by this value. Every
// version makes the same operations in the same order as the plain one, so the choice never
// changes a bit. The library is compiled with contraction off: the wider sets bring fused
// multiply-add, which would round a product and a sum once instead of twice.
//
// Any thread; the answer is found once, on first use, and never changes.

#include <cstdint>

namespace kv {

// The target attributes of the wider versions.
#define KV_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#define KV_TARGET_AVX2 __attribute__((target("avx2")))

enum class vector_isa : uint8_t { baseline, avx2, avx512 };

// The widest set this processor runs (AVX-512 means foundation, byte/word, doubleword/quadword and
// vector-length extensions together).
vector_isa best_vector_isa() noexcept;

// "baseline", "avx2" or "avx512".
const char* vector_isa_name(vector_isa isa) noexcept;

// Whether this processor runs a version built for isa.
bool runs_vector_isa(vector_isa isa) noexcept;

} // namespace kv

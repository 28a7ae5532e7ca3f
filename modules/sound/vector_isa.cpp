#include "modules/sound/vector_isa.h"

namespace kv {

namespace {
vector_isa detect() noexcept {
    // Checked by an ordinary call rather than the loader's indirect functions: those run before
    // the sanitizers' runtimes are ready and crash them.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return vector_isa::avx512;
    if (__builtin_cpu_supports("avx2")) return vector_isa::avx2;
    return vector_isa::baseline;
}
} // namespace

vector_isa best_vector_isa() noexcept {
    static const vector_isa best = detect();
    return best;
}

const char* vector_isa_name(vector_isa isa) noexcept {
    switch (isa) {
    case vector_isa::avx512:
        return "avx512";
    case vector_isa::avx2:
        return "avx2";
    case vector_isa::baseline:
        break;
    }
    return "baseline";
}

bool runs_vector_isa(vector_isa isa) noexcept {
    return static_cast<uint8_t>(isa) <= static_cast<uint8_t>(best_vector_isa());
}

} // namespace kv

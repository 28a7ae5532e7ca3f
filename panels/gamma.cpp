#include "panels/gamma.h"

#include <cmath>

namespace kv {

namespace {

struct tables {
    std::array<int32_t, 256> linear{};
    std::array<int32_t, 256> thresholds{};

    tables() {
        // Both constants are single precision on purpose: the levels they give are the ones
        // stored skins were tuned against.
        const float k = 1.0f / 255.0f;
        const float e = 2.2f;
        for (int i = 0; i < 256; ++i)
            linear[static_cast<size_t>(i)] = static_cast<int32_t>(std::floor(
                16384.0 * std::pow(static_cast<double>(i) * static_cast<double>(k), static_cast<double>(e)) +
                0.5));
        thresholds[0] = 0;
        for (size_t i = 1; i < 256; ++i) thresholds[i] = (linear[i - 1] + linear[i]) / 2;
    }
};

const tables& the_tables() {
    static const tables t;
    return t;
}

} // namespace

const std::array<int32_t, 256>& gamma_table() {
    return the_tables().linear;
}

const std::array<int32_t, 256>& gamma_thresholds() {
    return the_tables().thresholds;
}

void build_gamma_tables() {
    (void)the_tables();
}

int gamma_to_level(int32_t v) noexcept {
    const std::array<int32_t, 256>& m = the_tables().thresholds;
    // Bisection over the midpoints: the largest d with m[d] < v.
    size_t d = m[128] < v ? 128 : 0;
    for (size_t step = 64; step > 0; step /= 2)
        if (m[d + step] < v) d += step;
    return static_cast<int>(d);
}

} // namespace kv

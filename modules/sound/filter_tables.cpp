/*
 * Builds coefficient tables on first request and hands out references that stay valid, because
 * each table has its own allocation and is not erased.
 */
#include "modules/sound/filter_tables.h"

#include "engine/signal_utils.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kv {

const filter_table& shared_filter_table(const char* name, int32_t tag, filter_table_fill fill) {
    static std::mutex lock;
    static std::map<std::pair<std::string, int32_t>, std::unique_ptr<filter_table>> tables;
    const std::lock_guard<std::mutex> guard(lock);
    // The key leaves out fill, so the first function given for a name and tag decides the
    // contents.
    std::unique_ptr<filter_table>& table = tables[{name, tag}];
    if (!table) {
        auto fresh = std::make_unique<filter_table>();
        for (int32_t i = 0; i < filter_table_entries; ++i) {
            const auto v = static_cast<float>(fill(i, tag));
            (*fresh)[static_cast<size_t>(i)] = std::fabs(v) < 1e-20f ? 0.0f : v;
        }
        // Stored only when complete: if the allocation throws, the slot stays empty and the next
        // call tries again.
        table = std::move(fresh);
    }
    return *table;
}

int32_t rate_tag(float sample_rate) noexcept {
    return checked_float_to_int<int32_t>(sample_rate, 1, 100000000);
}

double pitch_to_hz(double p) noexcept {
    // For example, p = 0.6 gives 10 x 0.6 - 5 = 1 octave above 440 Hz, 880 Hz.
    return 440.0 * std::exp2(10.0 * p - 5.0);
}

} // namespace kv

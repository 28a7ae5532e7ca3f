#include "engine/trace_window.h"

#include "engine/ug_event.h"

#include <limits>

namespace kv {

std::atomic<int32_t>& trace_window_start() noexcept {
    static std::atomic<int32_t> start{0};
    return start;
}

std::atomic<int32_t>& trace_window_end() noexcept {
    static std::atomic<int32_t> end{std::numeric_limits<int32_t>::max()};
    return end;
}

bool in_trace_window(int32_t flags, int64_t sample_time) noexcept {
    if ((flags & UGF_WATCH) == 0) return false;
    return sample_time >= trace_window_start().load(std::memory_order_relaxed) &&
           sample_time <= trace_window_end().load(std::memory_order_relaxed);
}

} // namespace kv

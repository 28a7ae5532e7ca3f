/*
 * Decides whether a module is traced: not without the watch mark, otherwise while its sample time
 * lies within both bounds.
 */
#include "engine/debug_values.h"

#include "engine/module_flags.h"

namespace kv {

bool engine_debug_values::in_trace_window(int32_t flags, int64_t sample_time) const noexcept {
    if ((flags & UGF_WATCH) == 0) return false;
    return sample_time >= trace_start.load(std::memory_order_relaxed) &&
           sample_time <= trace_end.load(std::memory_order_relaxed);
}

} // namespace kv

#pragma once
// The engine's debug values, which the "Debug Options" dialog sets:
// - the trace window: the span of engine sample times, both ends included, within which modules
//   marked for watching (UGF_WATCH) are traced; from 0 to the int32 maximum until set. The mark
//   has no other effect on processing;
// - "Disable Voice Suspend": while set, voice monitors never ask for a suspension.
// Each engine host keeps its own values and lends them to every engine it starts, so that two
// engines in one process (several plug-in instances, tests side by side) never see each other's;
// an engine made without a host keeps its own.
//
// Threads: set on the GUI thread, read on the engine thread; every value is an atomic.

#include <atomic>
#include <cstdint>
#include <limits>

namespace kv {

struct engine_debug_values {
    std::atomic<int32_t> trace_start{0};
    std::atomic<int32_t> trace_end{std::numeric_limits<int32_t>::max()};
    std::atomic<bool> disable_voice_suspend{false};

    // True for a module with the watch mark in its flags whose sample time lies in the window.
    bool in_trace_window(int32_t flags, int64_t sample_time) const noexcept;
};

} // namespace kv

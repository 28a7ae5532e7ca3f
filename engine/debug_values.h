#pragma once
// The debug trace window: the span of engine sample times, both ends included, within which
// modules marked for watching (UGF_WATCH) are traced. From 0 to the int32 maximum at program
// start; the "Debug Options" dialog sets it. The mark has no other effect on processing.
//
// Threads: set on the GUI thread, read on the engine thread; the ends are atomics.

#include <atomic>
#include <cstdint>

namespace kv {

std::atomic<int32_t>& trace_window_start() noexcept;
std::atomic<int32_t>& trace_window_end() noexcept;

// True for a module with the watch mark in its flags whose sample time lies in the window.
bool in_trace_window(int32_t flags, int64_t sample_time) noexcept;

} // namespace kv

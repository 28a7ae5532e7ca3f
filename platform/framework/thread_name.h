#pragma once
// A name for the calling thread, as the system's process tools (top -H, /proc/PID/task/*/comm)
// show it. At most 15 bytes are kept. Any thread; never blocks or allocates.

namespace kv::platform {

void set_current_thread_name(const char* name) noexcept;

} // namespace kv::platform

#pragma once
// What every program of ours does first, before it writes anything.

namespace kv::platform {

// A write past the file-size limit (ulimit -f) is refused with EFBIG like a write to a full disk,
// instead of the signal the kernel sends with it ending the program: the writers then keep what
// they had, name the cause and fail as they do on a full disk. The signal's disposition passes to
// every program started from here (the scan helper, a sound server).
// Main thread, before any other thread starts.
void ignore_file_size_signal() noexcept;

} // namespace kv::platform

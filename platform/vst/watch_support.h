#pragma once
// What the plug-in folder watcher needs of the system: a file's modification time and size, and a
// lower priority for its thread. Any thread; never blocks beyond the one file-system call.

#include <cstdint>
#include <string>

namespace kv::platform {

struct file_stamp {
    int64_t modified_ns = 0; // modification time, nanoseconds since 1970
    uint64_t size = 0;
};

// False when the file cannot be examined (gone, no permission).
bool read_file_stamp(const std::string& path, file_stamp& stamp) noexcept;

// The calling thread runs below the process's normal priority from now on (as a background job
// that must not take time from the interface or the engine). Nothing when the system refuses.
void lower_current_thread_priority() noexcept;

// The calling thread's scheduling niceness (higher is lower priority).
int current_thread_niceness() noexcept;

} // namespace kv::platform

#pragma once
// What every program of ours does first, before it writes anything.

namespace kv::platform {

// A write past the file-size limit (ulimit -f) is refused with EFBIG like a write to a full disk,
// instead of the signal the kernel sends with it ending the program: the writers then keep what
// they had, name the cause and fail as they do on a full disk. The signal's disposition passes to
// every program started from here (the scan helper, a sound server).
// Main thread, before any other thread starts.
void ignore_file_size_signal() noexcept;

// Small freed blocks are joined with their free neighbours as they are freed, instead of being
// held back in the C library's fast bins and joined later in bulk. Closing a large document frees
// tens of thousands of small objects at once; held back, they are joined long after they left the
// cache, and the close then costs more per object the larger the document. The per-thread cache
// of small blocks still serves the sizes used most. When the C library refuses the setting the
// program goes on as it is and says so on stderr. Nothing is set under a sanitizer, whose own
// allocator has no such bins.
// Main thread, first thing in main(), before any other thread starts.
void tune_memory_allocator() noexcept;

} // namespace kv::platform

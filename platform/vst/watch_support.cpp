#include "platform/vst/watch_support.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv::platform {

namespace {

// The thread's own id: on Linux, setpriority on it changes that one thread only.
id_t own_thread_id() noexcept {
    return static_cast<id_t>(::syscall(SYS_gettid));
}

} // namespace

bool read_file_stamp(const std::string& path, file_stamp& stamp) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    stamp.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.size = static_cast<uint64_t>(st.st_size);
    return true;
}

int current_thread_niceness() noexcept {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, own_thread_id());
}

void lower_current_thread_priority() noexcept {
    // Five steps below where it stands: what a background job takes on a desktop.
    const int now = current_thread_niceness();
    ::setpriority(PRIO_PROCESS, own_thread_id(), now + 5 > 19 ? 19 : now + 5);
}

} // namespace kv::platform

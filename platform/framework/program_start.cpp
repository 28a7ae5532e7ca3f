#include "platform/framework/program_start.h"

#include <malloc.h>

#include <csignal>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace kv::platform {

void ignore_file_size_signal() noexcept {
    std::signal(SIGXFSZ, SIG_IGN);
}

void tune_memory_allocator() noexcept {
#ifndef KV_SANITIZER_ALLOCATOR
    static bool refusal_reported = false;
    // mallopt answers 1 when it took the setting.
    if (mallopt(M_MXFAST, 0) != 1 && !refusal_reported) {
        refusal_reported = true;
        std::fputs("the C library refused the setting M_MXFAST 0 (fast bins off): "
                   "closing large documents may be slower\n",
                   stderr);
    }
#endif
}

} // namespace kv::platform

/*
 * Names the calling thread, cutting the name to 15 bytes because pthread_setname_np refuses longer
 * ones.
 */
#include "platform/framework/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace kv::platform {

void set_current_thread_name(const char* name) noexcept {
    char shortened[16] = {};
    std::strncpy(shortened, name, sizeof shortened - 1);
    pthread_setname_np(pthread_self(), shortened);
}

} // namespace kv::platform

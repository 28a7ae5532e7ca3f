#include "platform/framework/eager_free.h"

#include <malloc.h>

#include <cstddef>
#include <mutex>

namespace kv::platform {

namespace {
// The C library's own default for the largest block it holds back (64 * sizeof(size_t) / 4).
constexpr int k_default_max_fast = 64 * static_cast<int>(sizeof(std::size_t)) / 4;

std::mutex g_mutex;
int g_scopes = 0;
} // namespace

eager_free_scope::eager_free_scope() noexcept {
    const std::lock_guard<std::mutex> lock(g_mutex);
    // A refusal only costs speed: the close goes on as it would have.
    if (g_scopes++ == 0) static_cast<void>(mallopt(M_MXFAST, 0));
}

eager_free_scope::~eager_free_scope() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_scopes == 0) static_cast<void>(mallopt(M_MXFAST, k_default_max_fast));
}

} // namespace kv::platform

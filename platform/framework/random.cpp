#include "platform/framework/random.h"

#include <atomic>

namespace kv::platform {
namespace {

std::atomic<uint32_t> g_state{1};

} // namespace

void rand_seed(unsigned seed) noexcept {
    g_state.store(static_cast<uint32_t>(seed), std::memory_order_relaxed);
}

int rand15() noexcept {
    // One step per draw even when two threads draw at once.
    uint32_t state = g_state.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do {
        next = state * 214013u + 2531011u;
    } while (!g_state.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return static_cast<int>((next >> 16) & 0x7FFF);
}

} // namespace kv::platform

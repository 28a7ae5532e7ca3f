#pragma once
// Counts heap allocations of every thread, from operator new and malloc alike, for tests in a
// program whose operator new must stay its own (counting_new.h replaces it instead). Under a
// sanitizer the count comes through its runtime's allocation hook; in a plain build through the
// audio-thread guard, which every test program links and which replaces malloc there.
//
// One counter serves the whole program: set `allocations_counting` around the code to count, and
// zero `allocations_counted` (and `allocations_largest`) before it.

#include <atomic>
#include <cstddef>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_TEST_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV_TEST_SANITIZER_HOOKS 1
#endif
#endif

#ifdef KV_TEST_SANITIZER_HOOKS
// The sanitizer's runtime calls these on every allocation (its header is not always installed
// with the compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#else
// The audio-thread guard's own hook (tests/tools/audio_thread_guard.cpp).
extern "C" int kv_test_install_malloc_hook(void (*malloc_hook)(const volatile void*, size_t));
#endif

namespace kv::test {

inline std::atomic<bool> allocations_counting{false};
inline std::atomic<long> allocations_counted{0};
// Set to one thread, only that thread's allocations count (the engine's, beside a disk thread
// that may allocate); the default counts every thread.
inline std::atomic<std::thread::id> allocations_thread{};
// The largest single block asked for while counting: a reader that sizes memory from a claim in
// a file shows up here at once, whatever the sanitizer reserves around it.
inline std::atomic<size_t> allocations_largest{0};
// The bytes of every block asked for while counting, freed or not.
inline std::atomic<size_t> allocations_bytes{0};

inline void count_malloc(const volatile void*, size_t size) {
    if (!allocations_counting.load(std::memory_order_relaxed)) return;
    const std::thread::id only = allocations_thread.load(std::memory_order_relaxed);
    if (only != std::thread::id{} && only != std::this_thread::get_id()) return;
    allocations_counted.fetch_add(1, std::memory_order_relaxed);
    allocations_bytes.fetch_add(size, std::memory_order_relaxed);
    size_t largest = allocations_largest.load(std::memory_order_relaxed);
    while (size > largest && !allocations_largest.compare_exchange_weak(largest, size)) {
    }
}
inline void ignore_free(const volatile void*) {}

// Installs the hook once per program; false when the runtime refused it.
inline bool install_allocation_counter() {
#ifdef KV_TEST_SANITIZER_HOOKS
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(&count_malloc, &ignore_free) != 0;
#else
    static const bool hooked = kv_test_install_malloc_hook(&count_malloc) != 0;
#endif
    return hooked;
}

// The largest single block that fn asks for (installing the counter first).
template <class Fn>
size_t largest_allocation_of(Fn&& fn) {
    install_allocation_counter();
    allocations_largest = 0;
    allocations_counting = true;
    fn();
    allocations_counting = false;
    return allocations_largest.load();
}

} // namespace kv::test

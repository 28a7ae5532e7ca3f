#pragma once
// Replaces the global operator new and delete of a whole program (a test or a benchmark) with
// malloc and free, telling the two functions below of every block. The one source file of the
// program that includes this defines them:
//   void on_heap_allocated(void* block) noexcept;  // each block made (never null)
//   void on_heap_released(void* block) noexcept;   // each block given back (never null)

#include <cstddef>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void on_heap_allocated(void* block) noexcept;
void on_heap_released(void* block) noexcept;

namespace kv::test::replaced_new {

inline void* allocate(std::size_t n, std::size_t align = 0) noexcept {
    if (n == 0) n = 1;
    void* p = nullptr;
    if (align > alignof(std::max_align_t)) {
        if (posix_memalign(&p, align, n) != 0) p = nullptr;
    } else {
        p = std::malloc(n);
    }
    if (p != nullptr) on_heap_allocated(p);
    return p;
}
inline void* allocate_or_throw(std::size_t n, std::size_t align = 0) {
    if (void* p = allocate(n, align)) return p;
    throw std::bad_alloc();
}
inline void release(void* p) noexcept {
    if (p == nullptr) return;
    on_heap_released(p);
    std::free(p);
}

} // namespace kv::test::replaced_new

void* operator new(std::size_t n) {
    return kv::test::replaced_new::allocate_or_throw(n);
}
void* operator new[](std::size_t n) {
    return kv::test::replaced_new::allocate_or_throw(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return kv::test::replaced_new::allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return kv::test::replaced_new::allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return kv::test::replaced_new::allocate_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return kv::test::replaced_new::allocate_or_throw(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    kv::test::replaced_new::release(p);
}
void operator delete[](void* p) noexcept {
    kv::test::replaced_new::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    kv::test::replaced_new::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    kv::test::replaced_new::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    kv::test::replaced_new::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    kv::test::replaced_new::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    kv::test::replaced_new::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    kv::test::replaced_new::release(p);
}

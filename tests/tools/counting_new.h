#pragma once
// Counts heap allocations of a whole program: replaces the global operator new and delete.
// Include this in exactly one source file of a program (a test or a benchmark); set `counting`
// around the code whose allocations should be counted and read `allocations`.

#include "tests/tools/replace_new.h"

#include <atomic>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
} // namespace

void on_heap_allocated(void*) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
void on_heap_released(void*) noexcept {}

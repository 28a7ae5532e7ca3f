#include "platform/framework/clock.h"

#include <cerrno>
#include <thread>
#include <time.h>

namespace kv::platform {
namespace {

int64_t read_clock(clockid_t id) noexcept {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Never destroyed: a thread that runs until the process ends (the hang watch) still reads the
// clock while static objects are being destroyed.
union immortal_system_clock {
    SystemClock clock;
    immortal_system_clock() : clock() {}
    // Leaves the clock alone: a union does not destroy its member.
    ~immortal_system_clock() {}
};

SystemClock& system_clock() noexcept {
    static immortal_system_clock holder;
    return holder.clock;
}

// Null means the system clock; keeping it null by default avoids depending on the order in
// which static objects of other files are made.
std::atomic<Clock*> g_current{nullptr};

} // namespace

int64_t SystemClock::now_ns() const noexcept {
    return read_clock(CLOCK_MONOTONIC);
}

int64_t SystemClock::wall_ns() const noexcept {
    return read_clock(CLOCK_REALTIME);
}

void SystemClock::sleep_ms(int64_t ms) {
    if (ms <= 0) return;
    // An absolute deadline keeps signals from stretching or shortening the sleep.
    const int64_t deadline = now_ns() + ms * 1'000'000;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void FakeClock::sleep_ms(int64_t ms) {
    sleeps_.fetch_add(1, std::memory_order_acq_rel);
    if (ms > 0) {
        slept_ms_.fetch_add(ms, std::memory_order_acq_rel);
        advance_ms(ms);
    }
    std::this_thread::yield();
}

void FakeClock::advance_ns(int64_t ns) noexcept {
    if (ns > 0) now_.fetch_add(ns, std::memory_order_acq_rel);
}

void FakeClock::set_wall_ns(int64_t wall_ns) noexcept {
    wall_offset_.store(wall_ns - now_ns(), std::memory_order_release);
}

Clock& current_clock() noexcept {
    Clock* clock = g_current.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : system_clock();
}

void set_current_clock(Clock* clock) noexcept {
    g_current.store(clock, std::memory_order_release);
}

ScopedClock::ScopedClock(Clock& clock) noexcept
    : previous_(g_current.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() {
    g_current.store(previous_, std::memory_order_release);
}

} // namespace kv::platform

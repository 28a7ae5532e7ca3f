#pragma once
// Time and sleeping go through an injectable clock so that tests run the engine's waits (such as
// its 300 sleeps of 10 ms) without real time passing, and can move time by hand.
//
// Thread rules: every operation may be called from any thread; reads are lock-free atomics and
// never allocate. sleep_ms blocks (the system clock) and so never belongs on the audio path.
// The current clock is a plain pointer that is not owned: whoever installs a clock keeps it alive
// until no thread can read it any more (a test's ScopedClock outlives the engine it runs).

#include <atomic>
#include <cstdint>

namespace kv::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic time in nanoseconds from an arbitrary start; never goes back and never wraps.
    virtual int64_t now_ns() const noexcept = 0;
    int64_t now_ms() const noexcept { return now_ns() / 1'000'000; }
    // Wall-clock time in nanoseconds since 1970-01-01 UTC; may jump when the system time is set.
    virtual int64_t wall_ns() const noexcept = 0;
    int64_t wall_seconds() const noexcept { return wall_ns() / 1'000'000'000; }
    // Blocks the calling thread for at least ms milliseconds; 0 or less returns at once.
    virtual void sleep_ms(int64_t ms) = 0;
};

// CLOCK_MONOTONIC, CLOCK_REALTIME and nanosleep.
class SystemClock final : public Clock {
  public:
    int64_t now_ns() const noexcept override;
    int64_t wall_ns() const noexcept override;
    void sleep_ms(int64_t ms) override;
};

// Time moves only when a test advances it or somebody sleeps; a sleep advances it at once (and
// yields the thread, so a thread polling with sleeps lets the others run).
class FakeClock final : public Clock {
  public:
    explicit FakeClock(int64_t start_ns = 0, int64_t wall_start_ns = 0)
        : now_(start_ns), wall_offset_(wall_start_ns - start_ns) {}

    int64_t now_ns() const noexcept override { return now_.load(std::memory_order_acquire); }
    int64_t wall_ns() const noexcept override {
        return now_ns() + wall_offset_.load(std::memory_order_acquire);
    }
    void sleep_ms(int64_t ms) override;

    // Negative amounts are ignored: monotonic time never goes back.
    void advance_ns(int64_t ns) noexcept;
    void advance_ms(int64_t ms) noexcept { advance_ns(ms * 1'000'000); }
    // Sets the wall clock without moving monotonic time, as setting the system time does.
    void set_wall_ns(int64_t wall_ns) noexcept;

    // How often sleep_ms was called and the total it asked for.
    int64_t sleep_count() const noexcept { return sleeps_.load(std::memory_order_acquire); }
    int64_t slept_ms() const noexcept { return slept_ms_.load(std::memory_order_acquire); }

  private:
    std::atomic<int64_t> now_;
    std::atomic<int64_t> wall_offset_;
    std::atomic<int64_t> sleeps_{0};
    std::atomic<int64_t> slept_ms_{0};
};

// The clock of the whole program: the system clock unless one has been installed.
Clock& current_clock() noexcept;
// Installs clock (not owned) as the current clock; nullptr goes back to the system clock.
void set_current_clock(Clock* clock) noexcept;

// Shorthands for the current clock.
inline int64_t now_ns() noexcept {
    return current_clock().now_ns();
}
inline int64_t now_ms() noexcept {
    return current_clock().now_ms();
}
inline void sleep_ms(int64_t ms) {
    current_clock().sleep_ms(ms);
}

// Installs a clock for the lifetime of the scope and puts back the one before it.
class ScopedClock {
  public:
    explicit ScopedClock(Clock& clock) noexcept;
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    Clock* previous_;
};

} // namespace kv::platform

#pragma once
// A clock whose time moves only when the test moves it. Unlike platform::FakeClock, whose sleeps
// move the time themselves, a sleep here waits until the test has moved the time to its end, so a
// thread of the program that times something on the clock (a watch with a bound) wakes exactly at
// the moment the test names, however busy the machine is.
//
// The program's threads take no time of their own here: a sleep counts from the moment the
// sleeping thread last looked at the clock or woke, as the length it asks for was reckoned then.
// A thread the machine held up between its look and its sleep, while the test moved the time,
// would otherwise sleep past the moment the test names and never be seen to sleep until it.
//
// Any thread. Keep it alive while a thread may still sleep on it: a test whose clock outlives the
// test (a watch thread that never ends) makes it no longer current and lets it go, and every sleep
// on it returns at once from then.

#include "platform/framework/clock.h"
#include "support/wait.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace kv::test {

class manual_clock final : public platform::Clock {
  public:
    explicit manual_clock(int64_t start_ms) : now_(start_ms * k_ns_per_ms) {}

    int64_t now_ns() const noexcept override {
        const std::lock_guard<std::mutex> lock(mutex_);
        t_moment = {id_, now_};
        return now_;
    }
    int64_t wall_ns() const noexcept override { return now_ns(); }
    void sleep_ms(int64_t ms) override {
        std::unique_lock<std::mutex> lock(mutex_);
        const int64_t from = t_moment.clock == id_ ? t_moment.at : now_;
        const int64_t until = from + (ms > 0 ? ms : 0) * k_ns_per_ms;
        const auto sleeping = sleeping_until_.insert(until);
        changed_.notify_all();
        changed_.wait(lock, [&] { return let_go_ || now_ >= until; });
        sleeping_until_.erase(sleeping);
        t_moment = {id_, until < now_ ? until : now_};
    }

    // Moves the time to ms (never back) and wakes the sleeps that end by then.
    void set_ms(int64_t ms) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (ms * k_ns_per_ms > now_) now_ = ms * k_ns_per_ms;
        }
        changed_.notify_all();
    }
    // Waits, on the real clock with a deadline, until some thread sleeps until the time ms: it
    // looked at the time as it stands and chose to wake at ms.
    bool slept_until(int64_t ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience,
                                 [&] { return sleeping_until_.count(ms * k_ns_per_ms) != 0; });
    }
    // Every sleep returns at once, now and until the clock is taken up again.
    void let_go() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            let_go_ = true;
        }
        changed_.notify_all();
    }

    // Sleeps wait for the test again: for a clock taken up again once nothing sleeps on it (it
    // was no longer the current clock).
    void take_up() {
        const std::lock_guard<std::mutex> lock(mutex_);
        let_go_ = false;
    }

  private:
    static constexpr int64_t k_ns_per_ms = 1'000'000;
    // A thread's last look or wake, on the clock it was made on (an id, never reused as an
    // address may be).
    struct moment {
        uint64_t clock;
        int64_t at;
    };
    static inline thread_local moment t_moment{}; // clock 0: none
    static inline std::atomic<uint64_t> s_clocks{0};

    const uint64_t id_ = ++s_clocks;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_;
    std::multiset<int64_t> sleeping_until_; // the ends of the sleeps going on
    bool let_go_ = false;
};

} // namespace kv::test

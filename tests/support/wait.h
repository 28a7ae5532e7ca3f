#pragma once
// Waits on another thread or process. A test never waits without a deadline: a condition that
// never comes true fails the test with the name of what it waited for instead of hanging the
// whole run, and the deadline is generous, because a busy two-core machine with the sanitizers
// on can be a hundred times slower than a quiet one.

#include <chrono>
#include <thread>

namespace kv::test {

using namespace std::chrono_literals;

// What a test may wait for one thing before it gives up.
inline constexpr std::chrono::milliseconds patience = 120s;

// A point in time after which a waiting loop gives up.
class deadline {
  public:
    explicit deadline(std::chrono::milliseconds limit = patience)
        : end_(std::chrono::steady_clock::now() + limit) {}
    bool passed() const { return std::chrono::steady_clock::now() >= end_; }

  private:
    std::chrono::steady_clock::time_point end_;
};

// Polls `done` until it holds (true) or `limit` has passed (false), pausing `pause` between looks.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = patience, std::chrono::microseconds pause = 200us) {
    const deadline end(limit);
    while (!done()) {
        if (end.passed()) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// As wait_until, yielding between looks instead of sleeping: for a thread that must keep close
// behind another one.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = patience) {
    const deadline end(limit);
    while (!done()) {
        if (end.passed()) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace kv::test

// The hang watch over the main thread's plug-in calls, on a thread standing in for the main one:
// calls that keep returning, time the program spends answering a plug-in and time a message box
// of the program's waits for the user are never taken for a hang; one call that does not return is, once,
// naming its library.

#include "platform/dynlib/plugin_scope.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace kv::platform {
namespace {

std::atomic<const char*> g_told{nullptr};
std::atomic<int> g_times_told{0};

void on_hung(const char* path) noexcept {
    g_told.store(path);
    g_times_told.fetch_add(1);
}

// Waits for the watch to tell, at most `limit`.
bool told_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (g_times_told.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_times_told.load() != 0;
}

TEST(PluginHangWatch, OnlyACallThatDoesNotReturnIsTakenForAHangAndNamed) {
    constexpr int32_t bound_ms = 1000;
    static const char* const library = "/plug-ins/stuck.so";
    std::thread watched([] {
        ASSERT_TRUE(watch_plugin_calls(bound_ms, &on_hung));
        EXPECT_STREQ(current_plugin(), nullptr);
        // Many short calls over more than twice the bound.
        for (int i = 0; i < 60; ++i) {
            const plugin_scope inside(library);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const plugin_scope nested("/plug-ins/other.so");
            EXPECT_STREQ(current_plugin(), "/plug-ins/other.so");
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        {
            // The plug-in has the program ask the user, who takes their time.
            const plugin_scope inside(library);
            const plugin_answer_scope answering;
            EXPECT_STREQ(current_plugin(), library) << "a crash while answering still names it";
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * bound_ms));
        }
        {
            // A message box of the program's, shown while the plug-in's code is running.
            const plugin_scope inside(library);
            const user_answer_scope waiting;
            EXPECT_TRUE(waiting_for_user());
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * bound_ms));
        }
        EXPECT_FALSE(waiting_for_user());
        EXPECT_EQ(g_times_told.load(), 0) << "taken for a hang: " << g_told.load();

        const plugin_scope stuck(library);
        EXPECT_TRUE(told_within(std::chrono::seconds(30)));
    });
    watched.join();
    EXPECT_STREQ(g_told.load(), library);
    // Told once, however long it stays stuck.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * bound_ms / 2));
    EXPECT_EQ(g_times_told.load(), 1);
}

std::atomic<int> g_slow_told{0};
std::atomic<int> g_slow_came_back{0};

// As the window program's box does: waits for the call to come back, then lets the program go on.
void on_slow(const char* /*path*/) noexcept {
    g_slow_told.fetch_add(1);
    const uint64_t at = watched_call_changes();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (watched_call_changes() == at && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (watched_call_changes() != at) g_slow_came_back.fetch_add(1);
}

TEST(PluginHangWatch, ACallThatComesBackAfterBeingToldLeavesTheWatchGoingForTheNextOne) {
    constexpr int32_t bound_ms = 300;
    std::thread watched([] {
        ASSERT_TRUE(watch_plugin_calls(bound_ms, &on_slow));
        {
            const plugin_scope slow("/plug-ins/slow.so");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (g_slow_told.load() == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(g_slow_told.load(), 1);
        }
        // Back: the handler returns, nothing more is told while no call is stuck.
        const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_slow_came_back.load() == 0 && std::chrono::steady_clock::now() < back)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(g_slow_came_back.load(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * bound_ms));
        EXPECT_EQ(g_slow_told.load(), 1);
        // A later call that gets stuck is told too.
        const plugin_scope stuck("/plug-ins/stuck-later.so");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_slow_told.load() < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(g_slow_told.load(), 2);
    });
    watched.join();
}

} // namespace
} // namespace kv::platform

namespace kv::platform {
namespace {

std::atomic<int> g_timed_told{0};
std::atomic<int64_t> g_told_at_ms{-1};
std::atomic<int32_t> g_give_up_ms{0};
std::atomic<int64_t> g_back_after_ms{-2}; // -1: given up
std::atomic<int64_t> g_decided_at_ms{-1};

// Notes when it was told, on the program's clock, then waits as a program with no window does.
void on_timed(const char* /*path*/) noexcept {
    g_told_at_ms.store(now_ms());
    g_timed_told.fetch_add(1);
    const std::optional<int64_t> back = wait_for_told_call(g_give_up_ms.load());
    g_back_after_ms.store(back ? *back : -1);
    g_decided_at_ms.store(now_ms());
}

// The bound counts from the call's start on the program's clock, whenever the watch looked: told
// at the bound to the millisecond, not a look later. A handler that gives the call more time hears
// how long it took when it comes back, or gives up at its own bound to the millisecond.
TEST(PluginHangWatch, TheBoundsAreExactOnTheProgramsClock) {
    constexpr int32_t bound_ms = 5000;
    constexpr int32_t give_up_ms = 30000;
    struct Case {
        const char* name;
        int64_t back_ms; // when the call comes back, from its start; 0: never
    } cases[] = {{"slow once", 5200}, {"back at the last moment", give_up_ms - 1}, {"stuck", 0}};
    // The watch thread outlives the test and may sleep on the clock: it is let go at the end,
    // and the watch goes on with the system clock. The clock itself is never destroyed: the
    // watch may still be on its way out of a sleep on it when the program ends.
    static test::manual_clock& program_clock = *new test::manual_clock(0);
    program_clock.take_up();
    set_current_clock(&program_clock);
    g_give_up_ms.store(give_up_ms);
    int64_t start = program_clock.now_ms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_timed_told.store(0);
        g_back_after_ms.store(-2);
        start += 1'000'000;
        program_clock.set_ms(start);
        std::atomic<bool> entered{false};
        std::atomic<bool> leave{false};
        std::thread watched([&] {
            ASSERT_TRUE(watch_plugin_calls(bound_ms, &on_timed));
            const plugin_scope inside("/plug-ins/timed.so");
            entered.store(true);
            EXPECT_TRUE(test::wait_until([&] { return leave.load(); }));
        });
        ASSERT_TRUE(test::wait_until([&] { return entered.load(); }));
        // A look a millisecond before the bound tells nothing and waits for the bound itself.
        program_clock.set_ms(start + bound_ms - 1);
        EXPECT_TRUE(program_clock.slept_until(start + bound_ms));
        EXPECT_EQ(g_timed_told.load(), 0);
        program_clock.set_ms(start + bound_ms);
        ASSERT_TRUE(test::wait_until([] { return g_timed_told.load() == 1; }));
        EXPECT_EQ(g_told_at_ms.load(), start + bound_ms);
        if (c.back_ms != 0) {
            program_clock.set_ms(start + c.back_ms);
            const uint64_t inside = watched_call_changes();
            leave.store(true);
            ASSERT_TRUE(test::wait_until([&] { return watched_call_changes() != inside; }));
            // The handler's next look, as late as it may come: the call is back, and when it came
            // back is known to the millisecond.
            program_clock.set_ms(start + give_up_ms);
            ASSERT_TRUE(test::wait_until([] { return g_back_after_ms.load() != -2; }));
            EXPECT_EQ(g_back_after_ms.load(), c.back_ms);
        } else {
            program_clock.set_ms(start + give_up_ms - 1);
            EXPECT_TRUE(program_clock.slept_until(start + give_up_ms));
            EXPECT_EQ(g_back_after_ms.load(), -2) << "gave up before its bound";
            program_clock.set_ms(start + give_up_ms);
            ASSERT_TRUE(test::wait_until([] { return g_back_after_ms.load() != -2; }));
            EXPECT_EQ(g_back_after_ms.load(), -1);
            EXPECT_EQ(g_decided_at_ms.load(), start + give_up_ms);
            leave.store(true);
        }
        watched.join();
    }
    set_current_clock(nullptr);
    program_clock.let_go();
}

} // namespace
} // namespace kv::platform

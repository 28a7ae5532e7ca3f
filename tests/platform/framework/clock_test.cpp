/*
 * Checks a clock moved by hand, the installed current clock and the real system clock. FakeClock
 * moves its monotonic and wall time together when code sleeps or advances it, so the expected
 * values are exact. The free functions now_ms, now_ns and sleep_ms go to whichever clock is
 * installed.
 */
#include "platform/framework/clock.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(FakeClock, SleepAdvancesTimeAtOnceAndIsCounted) {
    FakeClock clock(5'000'000, 1'700'000'000'000'000'000);
    for (int i = 0; i < 300; ++i) clock.sleep_ms(10);
    // The start of 5'000'000 ns plus 300 sleeps of 10 ms gives 3'005'000'000 ns, hence 3005 ms
    // below.
    EXPECT_EQ(clock.now_ns(), 5'000'000 + 3'000'000'000LL);
    EXPECT_EQ(clock.now_ms(), 3005);
    EXPECT_EQ(clock.wall_ns(), 1'700'000'000'000'000'000 + 3'000'000'000LL);
    EXPECT_EQ(clock.wall_seconds(), 1'700'000'003);
    EXPECT_EQ(clock.sleep_count(), 300);
    EXPECT_EQ(clock.slept_ms(), 3000);

    clock.sleep_ms(0); // counted, moves nothing
    EXPECT_EQ(clock.sleep_count(), 301);
    EXPECT_EQ(clock.now_ms(), 3005);
}

TEST(FakeClock, AdvanceNeverGoesBackAndWallTimeCanBeSet) {
    FakeClock clock;
    clock.advance_ns(1500);
    clock.advance_ms(2);
    EXPECT_EQ(clock.now_ns(), 2'001'500);
    clock.advance_ns(-10'000);
    clock.advance_ms(-1);
    EXPECT_EQ(clock.now_ns(), 2'001'500);

    clock.set_wall_ns(42'000'000'000);
    EXPECT_EQ(clock.now_ns(), 2'001'500);
    EXPECT_EQ(clock.wall_ns(), 42'000'000'000);
    clock.advance_ms(1);
    EXPECT_EQ(clock.wall_ns(), 42'001'000'000);
}

TEST(CurrentClock, ScopesInstallAndRestoreInOrder) {
    Clock* const system = &current_clock();
    FakeClock outer(1'000'000'000);
    FakeClock inner(9'000'000'000);
    {
        ScopedClock a(outer);
        EXPECT_EQ(&current_clock(), &outer);
        EXPECT_EQ(now_ms(), 1000);
        {
            ScopedClock b(inner);
            EXPECT_EQ(now_ns(), 9'000'000'000);
            sleep_ms(25);
            EXPECT_EQ(inner.now_ms(), 9025);
        }
        EXPECT_EQ(&current_clock(), &outer);
        EXPECT_EQ(outer.sleep_count(), 0);
    }
    EXPECT_EQ(&current_clock(), system);

    set_current_clock(&outer);
    EXPECT_EQ(&current_clock(), &outer);
    // Null selects the system clock. Without this call the current clock would still point at
    // outer, a local that dies with the test.
    set_current_clock(nullptr);
    EXPECT_EQ(&current_clock(), system);
}

TEST(SystemClock, MonotonicAndSleepsAtLeastTheTimeAsked) {
    SystemClock clock;
    const int64_t start = clock.now_ns();
    clock.sleep_ms(15);
    const int64_t end = clock.now_ns();
    // Only a lower bound holds, because the system may wake a sleeper late.
    EXPECT_GE(end - start, 15'000'000);
    EXPECT_GT(clock.wall_seconds(), 1'600'000'000); // after 2020: really the calendar time
}

} // namespace
} // namespace kv::platform

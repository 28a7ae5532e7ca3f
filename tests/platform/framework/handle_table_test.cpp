/*
 * Checks HandleTable, which issues handle numbers and knows which are alive, and HandleMap, which
 * finds a pointer by its handle. Numbers come from a counter that moves upward, wraps to 1 after
 * the last one and passes over handles still alive, so a released number returns once the counter
 * reaches it again. Tests that need the wrap give the constructor a first and last handle to get
 * there in few steps. The map tests make up their own numbers and involve no table.
 */
#include "platform/framework/handle_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

TEST(HandleTable, HandlesAreUniqueNonZeroAndFitInt32AcrossThreads) {
    HandleTable table;
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // One list per thread, sized before the threads start, so the table is the one object they all
    // change.
    std::vector<std::vector<ReceiverHandle>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(table.allocate());
        });
    }
    // The lists may be read only after each thread has ended.
    for (auto& th : threads) th.join();

    std::set<ReceiverHandle> all;
    for (const auto& list : got) {
        for (ReceiverHandle h : list) {
            EXPECT_NE(h, no_handle);
            EXPECT_LE(h, max_handle);
            EXPECT_TRUE(all.insert(h).second) << "handle " << h << " issued twice";
        }
    }
    // Nothing was released, so all 4 * 2000 = 8000 handles still count as alive.
    EXPECT_EQ(table.alive_count(), size_t{kThreads * kEach});
}

TEST(HandleTable, ReleasedHandleIsNotReissuedBeforeTheWrap) {
    HandleTable table;
    const ReceiverHandle first = table.allocate();
    table.release(first);
    EXPECT_FALSE(table.is_alive(first));
    for (int i = 0; i < 1000; ++i) EXPECT_NE(table.allocate(), first);

    table.release(no_handle); // harmless
    table.release(first);     // already released: harmless
    // 1001 handles were issued and one was released. Releasing 0 or a dead handle must not lower
    // the count a second time.
    EXPECT_EQ(table.alive_count(), 1000u);
}

TEST(HandleTable, WrapSkipsLiveHandlesAndNeverGivesZero) {
    HandleTable table(3, 4); // issues 3, 4, then wraps to 1
    EXPECT_EQ(table.allocate(), 3u);
    EXPECT_EQ(table.allocate(), 4u);
    EXPECT_EQ(table.allocate(), 1u);
    EXPECT_EQ(table.allocate(), 2u);
    // All of 1 to 4 are alive, so there is no number left to give and the call throws instead of
    // searching on.
    EXPECT_THROW(table.allocate(), std::length_error);

    table.release(1);
    table.release(4);
    // The counter is back at 3, which is alive: it moves on to 4, then to 1.
    EXPECT_EQ(table.allocate(), 4u);
    EXPECT_EQ(table.allocate(), 1u);
    EXPECT_EQ(table.alive_count(), 4u);
}

// Against a plain set of living handles over a range that spans several pages of the table and
// wraps more than once: pages made, emptied and dropped, handles released twice, the counter
// skipping living handles after each wrap.
TEST(HandleTable, AgreesWithAPlainSetThroughSeededAllocationsAndReleases) {
    // Fixed seeds make a failure repeatable, and the messages name the seed and step.
    for (const unsigned seed : {1u, 2u, 3u}) {
        constexpr ReceiverHandle first = 4000;
        constexpr ReceiverHandle last = 13000;
        HandleTable table(first, last);
        std::set<ReceiverHandle> alive;
        std::vector<ReceiverHandle> issued;
        std::mt19937 random(seed);
        for (int step = 0; step < 60000; ++step) {
            // Mostly allocations early, mostly releases late, so whole pages empty out.
            const bool allocate = alive.empty() || random() % 100 < (step < 30000 ? 70u : 35u);
            // With all 13000 handles alive allocate would throw, so such a step releases instead.
            // The release branch needs a non-empty issued list: the first step finds alive empty
            // and therefore allocates.
            if (allocate && alive.size() < last) {
                const ReceiverHandle h = table.allocate();
                ASSERT_TRUE(h >= 1 && h <= last) << "seed " << seed << ", step " << step;
                ASSERT_TRUE(alive.insert(h).second)
                    << "seed " << seed << ", step " << step << ": " << h << " issued while alive";
                issued.push_back(h);
            } else {
                // Picks from all handles issued so far, so many are already dead. A number issued
                // twice stands in the list twice, but table and set both act on its present holder
                // and stay in step.
                const ReceiverHandle h = issued[random() % issued.size()];
                table.release(h); // may already be released: harmless
                alive.erase(h);
            }
            ASSERT_EQ(table.alive_count(), alive.size()) << "seed " << seed << ", step " << step;
        }
        // Goes 5000 past the last handle, to 18000, so numbers the table can never issue are asked
        // about too.
        for (ReceiverHandle h = 1; h <= last + 5000; ++h) {
            ASSERT_EQ(table.is_alive(h), alive.contains(h)) << "seed " << seed << ", handle " << h;
        }
    }
}

TEST(HandleTable, GlobalTableIsOneObject) {
    HandleTable& table = HandleTable::global();
    EXPECT_EQ(&table, &HandleTable::global());
    const ReceiverHandle h = table.allocate();
    EXPECT_TRUE(table.is_alive(h));
    // Gives the handle back, as the global table outlives this test.
    table.release(h);
}

struct Target {
    int id;
};

TEST(HandleMap, FindsWhatWasInsertedInAnyOrder) {
    // Sized once up front, because the map is given addresses of its elements and growth would
    // move them.
    std::vector<Target> targets(50);
    std::vector<ReceiverHandle> handles;
    for (int i = 0; i < 50; ++i) {
        targets[i].id = i;
        // 7 and 50 share no factor, so i * 7 % 50 takes each value from 0 to 49 once and no handle
        // repeats. i = 0, 1 and 8 give 3, 24 and 21, so insertion does not follow handle order.
        handles.push_back(static_cast<ReceiverHandle>(i * 7 % 50 + 1) * 3);
    }
    HandleMap<Target> map;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(map.insert(handles[i], &targets[i]));
    EXPECT_EQ(map.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(map.find(handles[i]), &targets[i]);
    }
    EXPECT_EQ(map.find(1), nullptr); // between entries
    EXPECT_EQ(map.find(no_handle), nullptr);
    EXPECT_EQ(map.find(max_handle), nullptr); // past the end
}

TEST(HandleMap, FirstRegistrationStaysAndBadEntriesAreRefused) {
    Target a{1}, b{2};
    HandleMap<Target> map;
    EXPECT_EQ(map.find(5), nullptr); // empty map

    EXPECT_TRUE(map.insert(5, &a));
    EXPECT_FALSE(map.insert(5, &b));
    EXPECT_EQ(map.find(5), &a);

    // Refusing handle 0 and null pointers lets a null result from find mean one thing: not
    // registered.
    EXPECT_FALSE(map.insert(no_handle, &a));
    EXPECT_FALSE(map.insert(6, nullptr));
    EXPECT_EQ(map.size(), 1u);
}

TEST(HandleMap, EraseRemovesOnlyItsEntry) {
    Target a{1}, b{2}, c{3};
    HandleMap<Target> map;
    map.insert(10, &a);
    map.insert(20, &b);
    map.insert(30, &c);

    // 20 lies between two neighbours, so an erase that took the wrong entry would show on either
    // side.
    EXPECT_TRUE(map.erase(20));
    EXPECT_FALSE(map.erase(20));
    EXPECT_EQ(map.find(20), nullptr);
    EXPECT_EQ(map.find(10), &a);
    EXPECT_EQ(map.find(30), &c);
    // The handle may be registered again once erased.
    EXPECT_TRUE(map.insert(20, &c));
    EXPECT_EQ(map.find(20), &c);
}

} // namespace
} // namespace kv::platform

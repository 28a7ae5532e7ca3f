#include "model/base/pointer_set.h"

#include "model/base/address_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv {
namespace {

// Addresses laid out as the set's callers meet them: packed side by side within a page (their
// slots run into one another), or one per page (spread at random); few of them in a small table or
// thousands through several sizes. Each round takes its addresses from another page, so that runs
// of entries land elsewhere in the table and some wrap round its end.
struct layout {
    const char* name;
    size_t step;
    size_t count;
};

void PrintTo(const layout& l, std::ostream* os) {
    *os << l.name;
}

class PointerSetTest : public ::testing::TestWithParam<layout> {};

// Whatever order the entries come and go in, the set answers as a node-based set does: an entry
// moved back into the gap an erase left must still be found, and one left where it was as well.
TEST_P(PointerSetTest, AnswersAsAReferenceSetThroughInsertsAndErases) {
    const auto [name, step, count] = GetParam();
    const size_t rounds = std::max<size_t>(4, 4000 / count);
    std::vector<char> memory(rounds * 4096 + count * step + 1);
    std::mt19937 random(7);
    pointer_set<const char> set;
    std::unordered_set<const char*> reference;
    for (size_t round = 0; round < rounds; ++round) {
        std::vector<const char*> addresses;
        for (size_t i = 0; i < count; ++i) addresses.push_back(memory.data() + round * 4096 + i * step);
        for (int pass = 0; pass < 3; ++pass) {
            std::shuffle(addresses.begin(), addresses.end(), random);
            // Twice as many joins as leaves: the set grows through its sizes while emptying.
            for (const char* a : addresses) {
                if (random() % 3 != 0)
                    EXPECT_EQ(set.insert(a), reference.insert(a).second);
                else
                    EXPECT_EQ(set.erase(a), reference.erase(a) == 1);
            }
            ASSERT_EQ(set.size(), reference.size());
            for (const char* a : addresses)
                ASSERT_EQ(set.contains(a), reference.contains(a)) << "round " << round;
        }
        // Emptied entry by entry, in another order than the entries came.
        std::shuffle(addresses.begin(), addresses.end(), random);
        for (const char* a : addresses) {
            EXPECT_EQ(set.erase(a), reference.erase(a) == 1);
            ASSERT_FALSE(set.contains(a));
            ASSERT_EQ(set.size(), reference.size());
            for (const char* b : reference) ASSERT_TRUE(set.contains(b)) << "round " << round;
        }
        EXPECT_TRUE(set.empty());
    }
}

const auto layouts = ::testing::Values(layout{"FewPacked", 16, 12}, layout{"FewOnePerPage", 4096, 12},
                                       layout{"ManyPacked", 16, 3000}, layout{"ManyOnePerPage", 4096, 3000},
                                       layout{"ManyOdd", 24, 3000});

std::string layout_name(const ::testing::TestParamInfo<layout>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PointerSetTest, layouts, layout_name);

class PointerMultimapTest : public ::testing::TestWithParam<layout> {};

std::vector<int> sorted_values(const pointer_multimap<char, int>& map, const char* key) {
    std::vector<int> values;
    map.for_each_of(key, [&](int v) { values.push_back(v); });
    std::sort(values.begin(), values.end());
    return values;
}

std::vector<int> sorted_values(const std::unordered_multimap<const char*, int>& map, const char* key) {
    std::vector<int> values;
    auto [first, last] = map.equal_range(key);
    for (auto it = first; it != last; ++it) values.push_back(it->second);
    std::sort(values.begin(), values.end());
    return values;
}

// Several values under one address lie on one run of slots with other addresses' entries between
// them; taking one out of the middle of such a run must leave every other value of every address
// found, the ones moved back and the ones left in place.
TEST_P(PointerMultimapTest, AnswersAsAReferenceMultimapThroughInsertsAndTakes) {
    const auto [name, step, count] = GetParam();
    const size_t rounds = std::max<size_t>(4, 4000 / count);
    std::vector<char> memory(rounds * 4096 + count * step + 1);
    std::mt19937 random(11);
    pointer_multimap<char, int> map;
    std::unordered_multimap<const char*, int> reference;
    int next_value = 0;
    for (size_t round = 0; round < rounds; ++round) {
        std::vector<const char*> keys;
        for (size_t i = 0; i < count; ++i) keys.push_back(memory.data() + round * 4096 + i * step);
        for (int pass = 0; pass < 3; ++pass) {
            std::shuffle(keys.begin(), keys.end(), random);
            for (const char* key : keys) {
                const auto action = random() % 6;
                if (action < 3) { // one to three values more, duplicates of a value included
                    const int value =
                        action == 2 && reference.contains(key) ? reference.find(key)->second : next_value++;
                    map.insert(key, value);
                    reference.emplace(key, value);
                } else if (action < 5) { // a value of the key, or one it has not
                    const int wanted =
                        action == 3 && reference.contains(key) ? reference.find(key)->second : -1;
                    const auto [taken, found] = map.take(key, [&](int v) { return v == wanted; });
                    auto it = reference.equal_range(key).first;
                    for (; it != reference.end() && it->first == key && it->second != wanted; ++it) {
                    }
                    const bool in_reference = it != reference.end() && it->first == key;
                    ASSERT_EQ(found, in_reference);
                    if (found) {
                        EXPECT_EQ(taken, wanted);
                        reference.erase(it);
                    }
                } else { // whichever value comes first
                    const auto [taken, found] = map.take(key, [](int) { return true; });
                    auto [first, last] = reference.equal_range(key);
                    ASSERT_EQ(found, first != last);
                    if (!found) continue;
                    for (auto it = first; it != last; ++it)
                        if (it->second == taken) {
                            reference.erase(it);
                            break;
                        }
                }
            }
            ASSERT_EQ(map.size(), reference.size());
            for (const char* key : keys)
                ASSERT_EQ(sorted_values(map, key), sorted_values(reference, key)) << "round " << round;
        }
        // Emptied value by value, keys in another order than they came; every other key's values
        // are looked at a dozen times on the way.
        std::shuffle(keys.begin(), keys.end(), random);
        for (size_t k = 0; k < keys.size(); ++k) {
            while (true) {
                const std::pair<int, bool> taken = map.take(keys[k], [](int) { return true; });
                if (!taken.second) break;
                auto [first, last] = reference.equal_range(keys[k]);
                auto it = std::find_if(first, last, [&](const auto& e) { return e.second == taken.first; });
                ASSERT_NE(it, last) << "a value the key never had";
                reference.erase(it);
            }
            if (k % std::max<size_t>(1, count / 12) != 0) continue;
            for (const char* key : keys)
                ASSERT_EQ(sorted_values(map, key), sorted_values(reference, key)) << "round " << round;
        }
        EXPECT_TRUE(map.empty());
        EXPECT_TRUE(reference.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PointerMultimapTest, layouts, layout_name);

TEST(PointerSet, NullIsNeverAnEntry) {
    pointer_set<const int> set;
    EXPECT_FALSE(set.insert(nullptr));
    EXPECT_FALSE(set.contains(nullptr));
    EXPECT_FALSE(set.erase(nullptr));
    const int value = 0;
    EXPECT_TRUE(set.insert(&value));
    EXPECT_FALSE(set.contains(nullptr));
    EXPECT_TRUE(set.any_of([&](const int* p) { return p == &value; }));
    set.clear();
    EXPECT_FALSE(set.contains(&value));
    EXPECT_FALSE(set.any_of([](const int*) { return true; }));
}

} // namespace
} // namespace kv

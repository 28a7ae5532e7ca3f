#include "model/base/pointer_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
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

INSTANTIATE_TEST_SUITE_P(Layouts, PointerSetTest,
                         ::testing::Values(layout{"FewPacked", 16, 12}, layout{"FewOnePerPage", 4096, 12},
                                           layout{"ManyPacked", 16, 3000},
                                           layout{"ManyOnePerPage", 4096, 3000}, layout{"ManyOdd", 24, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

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

/*
 * Checks rand15 against the same linear congruential formula worked out separately here. rand_seed
 * sets a state that successive rand15 calls advance, so each test seeds before it draws.
 */
#include "platform/framework/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kv::platform {
namespace {

// The sequence as the formula gives it, independently of the generator under test.
std::vector<int> expected_sequence(uint32_t seed, int count) {
    std::vector<int> out;
    uint64_t state = seed;
    for (int i = 0; i < count; ++i) {
        // The state stays below 2^32 and the factor below 2^18, so the 64-bit product cannot
        // overflow before the remainder is taken. Seed 1 gives 2745024, and 2745024 >> 16 is 41,
        // the first value expected below.
        state = (state * 214013 + 2531011) % (uint64_t{1} << 32);
        out.push_back(static_cast<int>((state >> 16) % 32768));
    }
    return out;
}

std::vector<int> draw(int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(rand15());
    return out;
}

TEST(Random, SeedOneGivesTheClassicSequence) {
    rand_seed(1);
    const std::vector<int> got = draw(1000);
    EXPECT_EQ(got[0], 41);
    EXPECT_EQ(got[1], 18467);
    EXPECT_EQ(got[2], 6334);
    EXPECT_EQ(got, expected_sequence(1, 1000));
}

TEST(Random, EachSeedRepeatsItsOwnSequenceWithinRange) {
    for (unsigned seed : {0u, 2u, 12345u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        rand_seed(seed);
        const std::vector<int> first = draw(500);
        // Seeding again must restart the sequence, whatever was drawn before.
        rand_seed(seed);
        EXPECT_EQ(draw(500), first) << "seed " << seed;
        EXPECT_EQ(first, expected_sequence(seed, 500)) << "seed " << seed;
        for (int v : first) ASSERT_TRUE(v >= 0 && v <= rand15_max);
    }
    EXPECT_EQ(rand15_max, 32767);
}

} // namespace
} // namespace kv::platform

// The generator against the C library's own rand(): on Debian (glibc) the two
// must give the same numbers, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "glibc_rand.h"
#include "replay.h"

namespace {

const int draws_per_seed = 1000000;

// The index of the first draw where the generator and rand() differ, or -1.
long first_difference(GlibcRand &generator, std::uint32_t seed) {
    std::srand(seed);
    generator.seed(seed);
    for (long i = 0; i < draws_per_seed; ++i)
        if (generator.next() != std::rand())
            return i;
    return -1;
}

TEST(GlibcRand, GivesTheCLibrarysSequence) {
    // One generator, seeded again and again after drawing, as the game's is.
    GlibcRand generator;
    const std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
    for (std::uint32_t seed : {0u, 1u, 2147483648u, 4294967295u, 1766012345u, now})
        EXPECT_EQ(first_difference(generator, seed), -1) << "seed " << seed;
}

// A round that begins after the draws of earlier rounds finds its generator
// again from the seed and the count of those draws, as the C library would
// have it after srand(seed) and that many calls of rand().
TEST(GlibcRand, SeedAndDrawCountGiveTheStateAgain) {
    for (std::uint32_t seed : {0u, 7u, 4294967295u}) {
        for (std::uint64_t drawn : {0u, 1u, 310u, 100000u}) {
            GlibcRand played(seed);
            std::srand(seed);
            for (std::uint64_t i = 0; i < drawn; ++i) {
                played.next();
                std::rand();
            }
            ASSERT_EQ(played.seeded_with(), seed);
            ASSERT_EQ(played.draws_since_seed(), drawn);
            GlibcRand again = generator_at(RoundOrigin{seed, drawn});
            for (int i = 0; i < 1000; ++i) {
                const int expected = std::rand();
                ASSERT_EQ(played.next(), expected) << "seed " << seed << " after " << drawn;
                ASSERT_EQ(again.next(), expected) << "seed " << seed << " after " << drawn;
            }
        }
    }
    // Seeding again starts the count again.
    GlibcRand generator(5);
    generator.next();
    generator.seed(9);
    EXPECT_EQ(generator.seeded_with(), 9u);
    EXPECT_EQ(generator.draws_since_seed(), 0u);
}

} // namespace

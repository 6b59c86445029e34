// The generator against the C library's own rand(): on Debian (glibc) the two
// must give the same numbers, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "glibc_rand.h"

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

} // namespace

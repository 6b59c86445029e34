// The token buckets on their own, with a clock the test moves.
#include <gtest/gtest.h>

#include "rate_limiter.h"

namespace {

using scoreserver::RateLimiter;
using std::chrono::seconds;

TEST(RateLimiter, BucketsEmptyAndGrowBackAtTheirRate) {
    RateLimiter limiter(60, 3, 6, 1); // a request a second, a submission every 10 s
    auto now = RateLimiter::Clock::now();
    int retry = 0;
    EXPECT_TRUE(limiter.admit("a", true, retry, now));
    EXPECT_FALSE(limiter.admit("a", true, retry, now));
    EXPECT_EQ(retry, 10);
    EXPECT_TRUE(limiter.admit("a", false, retry, now));
    EXPECT_TRUE(limiter.admit("a", false, retry, now));
    EXPECT_FALSE(limiter.admit("a", false, retry, now));
    EXPECT_EQ(retry, 1);
    EXPECT_TRUE(limiter.admit("a", false, retry, now + seconds(1)));
    EXPECT_FALSE(limiter.admit("a", true, retry, now + seconds(9)));
    EXPECT_TRUE(limiter.admit("a", true, retry, now + seconds(20)));
    // Never more than the burst, however long the wait.
    auto later = now + seconds(3600);
    int passed = 0;
    while (limiter.admit("a", false, retry, later))
        ++passed;
    EXPECT_EQ(passed, 3);
}

TEST(RateLimiter, ClientsWhoseBucketsFilledAgainAreForgotten) {
    RateLimiter limiter(60, 10, 30, 10);
    auto now = RateLimiter::Clock::now();
    int retry = 0;
    for (int i = 0; i < 1000; ++i)
        limiter.admit("client" + std::to_string(i), true, retry, now);
    EXPECT_EQ(limiter.clients(), 1000u);
    // A minute on, every bucket is full again: each later call drops some.
    for (int i = 0; i < 600; ++i)
        limiter.admit("someone", false, retry, now + seconds(60 + i));
    EXPECT_EQ(limiter.clients(), 1u);
}

TEST(RateLimiter, MemoryIsBoundedWhateverTheNumberOfClients) {
    RateLimiter limiter(60, 10, 30, 10, 100);
    auto now = RateLimiter::Clock::now();
    int retry = 0;
    for (int i = 0; i < 100000; ++i)
        EXPECT_TRUE(limiter.admit("client" + std::to_string(i), false, retry, now));
    EXPECT_EQ(limiter.clients(), 100u);
}

TEST(RateLimiter, ARateOfZeroIsNoLimit) {
    RateLimiter limiter(0, 1, 0, 1);
    int retry = 0;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(limiter.admit("a", true, retry));
    EXPECT_EQ(limiter.clients(), 0u);
}

} // namespace

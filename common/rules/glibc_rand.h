// The numbers the GNU C library's rand() gives after srand(seed), bit for bit:
// its additive-feedback generator of 31 words (the state glibc's rand() uses).
// A value: copies go on independently, and each thread may have its own.
#pragma once

#include <cstdint>

#include "random_draws.h"

class GlibcRand final : public RandomDraws {
  public:
    // As after srand(1), glibc's start.
    GlibcRand() { seed(1); }
    explicit GlibcRand(std::uint32_t seed_value) { seed(seed_value); }
    GlibcRand(const GlibcRand &) = default;
    GlibcRand &operator=(const GlibcRand &) = default;

    // Starts the sequence srand(seed_value) starts.
    void seed(std::uint32_t seed_value);
    int next() override;

    // Draws `count` numbers and drops them: the generator as it stands after
    // srand(seed) and `count` calls of rand().
    void skip(std::uint64_t count);

    // The seed of the sequence, and the numbers drawn from it since: with the
    // two a copy of this generator's state can be made anew.
    std::uint32_t seeded_with() const { return seeded_with_; }
    std::uint64_t draws_since_seed() const { return draws_since_seed_; }

  private:
    static const int words = 31;
    // The two words added lie this far apart in the sequence.
    static const int lag = 3;

    std::uint32_t table[words];
    int front = 0; // the word the next number is made in
    int rear = 0;  // the word added to it
    std::uint32_t seeded_with_ = 1;
    std::uint64_t draws_since_seed_ = 0;
};

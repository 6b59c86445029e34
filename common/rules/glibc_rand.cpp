#include "glibc_rand.h"

namespace {

// The Park-Miller "minimal standard" step, 16807 * word mod (2^31 - 1), done
// in 64 bits on the signed word, as glibc fills its table. A word that comes
// out negative (only the seed itself can be, from a seed of 2^31 or more) is
// brought back by adding the modulus once.
std::int32_t minimal_standard_step(std::int32_t word) {
    const std::int64_t high = word / 127773;
    const std::int64_t low = word % 127773;
    std::int64_t next = 16807 * low - 2836 * high;
    if (next < 0)
        next += 2147483647;
    return static_cast<std::int32_t>(next);
}

// glibc throws away this many numbers after seeding (ten per word).
const int warm_up_draws = 310;

} // namespace

void GlibcRand::seed(std::uint32_t seed_value) {
    // srand(0) is srand(1).
    std::int32_t word = static_cast<std::int32_t>(seed_value == 0 ? 1u : seed_value);
    table[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < words; ++i) {
        word = minimal_standard_step(word);
        table[i] = static_cast<std::uint32_t>(word);
    }
    front = lag;
    rear = 0;
    for (int i = 0; i < warm_up_draws; ++i)
        next();
    seeded_with_ = seed_value;
    draws_since_seed_ = 0;
}

// Word i of the sequence is word i-31 plus word i-3, modulo 2^32; the number
// drawn is that sum without its lowest bit.
int GlibcRand::next() {
    table[front] += table[rear];
    const int result = static_cast<int>(table[front] >> 1);
    front = front + 1 == words ? 0 : front + 1;
    rear = rear + 1 == words ? 0 : rear + 1;
    ++draws_since_seed_;
    return result;
}

void GlibcRand::skip(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        next();
}

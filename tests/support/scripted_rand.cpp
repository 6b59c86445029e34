#include "scripted_rand.h"

#include <cstdlib>
#include <deque>

namespace {
std::deque<int> queued;
unsigned fallback_state = 12345;
} // namespace

namespace scripted_rand {

void queue(std::initializer_list<int> values) {
    queued.insert(queued.end(), values);
}
void queue(const std::vector<int> &values) {
    queued.insert(queued.end(), values.begin(), values.end());
}
void clear() {
    queued.clear();
}
int left() {
    return static_cast<int>(queued.size());
}

} // namespace scripted_rand

// Takes the place of the C library's rand() in the test binary.
extern "C" int rand() noexcept {
    if (!queued.empty()) {
        const int value = queued.front();
        queued.pop_front();
        return value;
    }
    fallback_state = fallback_state * 1103515245u + 12345u;
    return static_cast<int>((fallback_state >> 1) & RAND_MAX);
}

/*
 * Hands out queued numbers in order and, once the queue runs dry, continues a fixed linear
 * congruential sequence, all through one function-local instance shared by the namespace's
 * functions.
 */
#include "scripted_rand.h"

#include <deque>

namespace scripted_rand {

namespace {

class ScriptedDraws final : public RandomDraws {
  public:
    int next() override {
        if (!queued.empty()) {
            const int value = queued.front();
            queued.pop_front();
            return value;
        }
        fallback_state = fallback_state * 1103515245u + 12345u;
        return static_cast<int>((fallback_state >> 1) & 0x7FFFFFFF);
    }

    std::deque<int> queued;

  private:
    unsigned fallback_state = 12345;
};

ScriptedDraws &scripted() {
    // A function-local static is built on first call, so it exists even when another file's static
    // initializer asks for draws() before main.
    static ScriptedDraws instance;
    return instance;
}

} // namespace

void queue(std::initializer_list<int> values) {
    scripted().queued.insert(scripted().queued.end(), values);
}
void queue(const std::vector<int> &values) {
    scripted().queued.insert(scripted().queued.end(), values.begin(), values.end());
}
void clear() {
    scripted().queued.clear();
}
int left() {
    return static_cast<int>(scripted().queued.size());
}

RandomDraws &draws() {
    return scripted();
}

} // namespace scripted_rand

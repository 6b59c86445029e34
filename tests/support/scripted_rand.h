// Scripted random numbers for tests.
//
// scripted_rand::draws() gives the numbers queued here, in order; once the
// queue is empty it falls back to a fixed pseudo-random sequence. The game's
// test programs link glorbix_test_game_rand, which points the game's draws()
// at it before any test runs, so that every number the game draws is
// scripted.
#pragma once

#include <initializer_list>
#include <vector>

#include "random_draws.h"

namespace scripted_rand {

void queue(std::initializer_list<int> values);
void queue(const std::vector<int> &values);
void clear();
// Number of queued values not drawn yet.
int left();

// The scripted numbers, for the rules to draw from.
RandomDraws &draws();

} // namespace scripted_rand

// Scripted draws of the C library's rand() for tests.
//
// A test binary that links scripted_rand.cpp defines rand() itself, so every
// rand() of the game returns the values queued here, in order. Once the queue
// is empty it falls back to a fixed pseudo-random sequence.
#pragma once

#include <initializer_list>
#include <vector>

namespace scripted_rand {

void queue(std::initializer_list<int> values);
void queue(const std::vector<int> &values);
void clear();
// Number of queued values not drawn yet.
int left();

} // namespace scripted_rand

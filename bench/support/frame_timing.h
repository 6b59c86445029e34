// The game's window and the timing of its frames, for the benchmarks.
#pragma once

#include <functional>
#include <vector>

// Opens the game's window and sets the game up, with the frame limit and
// vertical sync off, and prints the renderer in use. False without a display.
bool open_bench_window();

// Milliseconds per call of `frame`, after three to warm up, over at least
// five calls and about `seconds`.
double ms_per_frame(const std::function<void()> &frame, double seconds = 0.4);

double median(std::vector<double> values);

// Frames per second that `frame` reaches over 135 frames with the game's own
// limit of 45 frames per second on; the limit is off again afterwards.
double limited_fps(const std::function<void()> &frame);

/*
 * Times frames of the game's one shared window for the benchmarks. open_bench_window has to run
 * first, because both timers call frames that draw to that window. limited_fps turns the frame
 * limit on only while it measures.
 */
#include "frame_timing.h"

#include <SFML/OpenGL.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app.h"
#include "globals.h"

namespace {
using Clock = std::chrono::steady_clock;
}

bool open_bench_window() {
    if (!open_window())
        return false;
    setup_game();
    window.setFramerateLimit(0);
    window.setVerticalSyncEnabled(false);
    window.setActive(true);
    std::printf("renderer: %s\n", reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    return true;
}

double ms_per_frame(const std::function<void()> &frame, double seconds) {
    for (int i = 0; i < 3; ++i) // warm up
        frame();
    const int min_frames = 5;
    int frames = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    // Runs at least five frames, then stops once `seconds` have passed. For example, 200 ms frames
    // with 0.4 s still run five frames, 1.0 s in all, and return 200.
    while (frames < min_frames || std::chrono::duration<double>(now - start).count() < seconds) {
        frame();
        ++frames;
        now = Clock::now();
    }
    return std::chrono::duration<double, std::milli>(now - start).count() / frames;
}

double median(std::vector<double> values) {
    // For an even count, size / 2 picks the upper of the two middle values, e.g. index 2 of four.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double limited_fps(const std::function<void()> &frame) {
    window.setFramerateLimit(45);
    for (int i = 0; i < 5; ++i)
        frame();
    // At the 45 frames per second limit, 135 frames take about three seconds, so a frame that
    // keeps up returns close to 45.
    const int frames = 135;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    window.setFramerateLimit(0);
    return frames / seconds;
}

// Frame time of the Hall of Fame screen showing a board of 65,535 entries
// beside one of 10, as the frame loop runs it (events, the screen's step,
// present) with the frame limit off; median of alternating rounds. For scale,
// the same long board drawn row by row to its end, as the screen did before
// it stopped at the window's bottom edge, and the pace held with the game's
// own limit of 45 frames per second.
//
// Run from the project root (for the font) under a display, e.g.
//   xvfb-run -a -s "-screen 0 1024x768x24" ./build/bench/hall_of_fame/hall_of_fame_bench
#include <cstdio>
#include <limits>
#include <vector>

#include "app.h"
#include "frame_timing.h"
#include "globals.h"
#include "screens.h"

namespace {

const int rounds = 5;
const double seconds_per_round = 0.4;

// A board of `count` entries with names of 3 to 20 letters, best first.
std::vector<Score> board(int count) {
    std::vector<Score> scores;
    scores.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::string name;
        for (int letter = 0; letter < 3 + i % 18; ++letter)
            name += static_cast<char>('a' + (i * 7 + letter * 3) % 26);
        scores.push_back({name, 1000000 - i});
    }
    return scores;
}

void hall_of_fame_frame() {
    run_frame();
}

// The long board as it used to be drawn: every row, to the end of the list.
void every_row_frame() {
    handle_events();
    window.clear(sf::Color::Black);
    draw_hall_of_fame_rows(std::numeric_limits<float>::infinity());
    window.display();
}

} // namespace

int main() {
    if (!open_bench_window())
        return 1;
    current_window = win::highscores;
    std::printf("median of %d alternating rounds of about %.1f s each, frame limit off\n\n", rounds,
                seconds_per_round);

    const std::vector<Score> short_board = board(10);
    const std::vector<Score> long_board = board(65535);
    std::vector<double> short_ms, long_ms;
    for (int round = 0; round < rounds; ++round) {
        scorevec = short_board;
        short_ms.push_back(ms_per_frame(hall_of_fame_frame, seconds_per_round));
        scorevec = long_board;
        long_ms.push_back(ms_per_frame(hall_of_fame_frame, seconds_per_round));
    }
    std::printf("%10s %16s\n", "entries", "ms/frame");
    std::printf("%10d %16.3f\n", 10, median(short_ms));
    std::printf("%10d %16.3f\n", 65535, median(long_ms));

    scorevec = long_board;
    std::printf("\n65535 entries drawn to the end of the list: %.1f ms per frame\n",
                ms_per_frame(every_row_frame, 0));
    const double long_fps = limited_fps(hall_of_fame_frame);
    scorevec = short_board;
    const double short_fps = limited_fps(hall_of_fame_frame);
    std::printf("45 limit on: 65535 entries %.1f, 10 entries %.1f frames per second over 3 s\n",
                long_fps, short_fps);
    return 0;
}

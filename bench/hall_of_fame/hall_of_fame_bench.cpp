// Frame time of the Hall of Fame screen showing a board of 65,535 entries
// beside one of 10, as the frame loop runs it (events, the screen's step,
// present) with the frame limit off; median of alternating rounds. For scale,
// the same long board drawn row by row to its end, as the screen did before
// it stopped at the window's bottom edge, and the pace held with the game's
// own limit of 45 frames per second. Then the time from a fetched body of
// 65,535 entries to the first frame that shows them: the body read into the
// list as get_scores reads it, and that frame.
//
// Run from the project root (for the font) under a display, e.g.
//   xvfb-run -a -s "-screen 0 1024x768x24" ./build/bench/hall_of_fame/hall_of_fame_bench
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "app.h"
#include "frame_timing.h"
#include "globals.h"
#include "network.h"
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

// The body the server sends for `scores`.
std::string body_of(const std::vector<Score> &scores) {
    std::string body = "{\"scores\":[";
    for (std::size_t i = 0; i < scores.size(); ++i)
        body += std::string(i ? "," : "") + "{\"name\":\"" + scores[i].name + "\",\"score\":\"" +
                std::to_string(scores[i].amount) + "\"}";
    return body + "]}";
}

struct FirstFrame {
    double reading_ms; // the body into the list
    double total_ms;   // and the first frame that shows it
};

// From the fetched body to the first frame drawn with it, as the screen
// takes it once get_scores returns.
FirstFrame first_frame(const std::string &body) {
    using Clock = std::chrono::steady_clock;
    scorevec.clear();
    const Clock::time_point fetched = Clock::now();
    scorevec = scores_from_body(body);
    const Clock::time_point read = Clock::now();
    run_frame();
    const Clock::time_point drawn = Clock::now();
    return {std::chrono::duration<double, std::milli>(read - fetched).count(),
            std::chrono::duration<double, std::milli>(drawn - fetched).count()};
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

    const std::string body = body_of(long_board);
    std::vector<double> reading, total;
    for (int round = 0; round < rounds; ++round) {
        FirstFrame timing = first_frame(body);
        if (scorevec.size() != long_board.size()) {
            std::fprintf(stderr, "the body was read as %zu entries\n", scorevec.size());
            return 1;
        }
        reading.push_back(timing.reading_ms);
        total.push_back(timing.total_ms);
    }
    std::printf(
        "\n65535 entries, from the fetched body (%.2f MB) to the first frame drawn: %.1f ms "
        "(reading the body: %.1f ms), median of %d\n",
        body.size() / 1e6, median(total), median(reading), rounds);
    return 0;
}

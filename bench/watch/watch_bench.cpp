// The cost of a frame of the watching screen beside a frame of the live game
// screen, both in the middle of the same round with 200 bad guys: the round
// is a careful scripted player's (200 cookies eaten, then dodging), played
// live through the game's own frame (its arrow keys scripted from the
// round's log) and watched from its log. Both run in the same window with
// the frame limit off, in PAIRS pairs (default 21) of about 0.2 s each, the
// live frames first in every other pair; printed are the medians and ranges of
// the frame times and of the ratio within each pair, which a busy machine
// moves less than single figures, in wall time and in the processor time of
// the whole process (the renderer's threads too), which waiting for a busy
// processor does not count.
//
// Run from the project root under a display, e.g.
//   xvfb-run -a -s "-screen 0 1024x768x24" ./build/bench/watch/watch_bench [PAIRS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "app.h"
#include "frame_timing.h"
#include "globals.h"
#include "input.h"
#include "replay.h"
#include "screens.h"
#include "scripted_player.h"

namespace {

const std::size_t badguys_wanted = 200;
const double seconds_per_run = 0.2;

// The first round from seed 1 on whose careful player eats 200 cookies and
// lasts ten minutes.
WatchableRound round_with_200_badguys() {
    PlayStyle style;
    style.appetite = static_cast<int>(badguys_wanted);
    style.evade_until = 27000;
    style.frame_limit = 30000;
    for (std::uint32_t seed = 1;; ++seed) {
        const PlayedRound played = play_scripted_round(seed, style, seed);
        if (!played.hit || played.badguys < style.appetite)
            continue;
        WatchableRound round;
        round.name = "Bench";
        round.score = played.score;
        round.origin = RoundOrigin{seed, 0};
        round.log = played.log;
        return round;
    }
}

// The frame of play from which on 200 bad guys are on the playfield.
std::uint32_t first_frame_with_200(const WatchableRound &round) {
    RoundReplay replay(round.origin, round.log);
    while (replay.round().badguys.size() < badguys_wanted)
        replay.play_next_frame();
    return replay.frames_played();
}

// The arrow key the log steers with in each frame, as the live game reads it.
class LogKeys {
  public:
    explicit LogKeys(const protocol::RoundLog &log) : log_(log) { use(); }
    ~LogKeys() { input::script(nullptr); }
    // The game reads these keys from now on.
    void use() { input::script(&devices_); }
    void hold_for(std::uint32_t frame) {
        while (next_ < log_.changes.size() && log_.changes[next_].frame <= frame)
            direction_ = log_.changes[next_++].direction;
        const sf::Keyboard::Key keys[] = {sf::Keyboard::Up, sf::Keyboard::Down, sf::Keyboard::Right,
                                          sf::Keyboard::Left};
        devices_.keys.clear();
        if (direction_ != dir::none)
            devices_.keys.push_back(keys[direction_]);
    }

  private:
    const protocol::RoundLog &log_;
    input::Scripted devices_;
    std::size_t next_ = 0;
    int direction_ = dir::none;
};

// One frame of the game screen as the frame loop runs it, in the live round.
void live_frame(LogKeys &keys) {
    keys.hold_for(round_log.frames);
    handle_events();
    current_window = win::game;
    screen_step();
    window.display();
}

void watch_frame() {
    handle_events();
    current_window = win::watch;
    screen_step();
    window.display();
}

void print_spread(const char *what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-32s median %.3f (%.3f-%.3f)\n", what, median(values), values.front(),
                values.back());
}

double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Milliseconds per frame of wall time, and of the processor time of the whole
// process (the renderer's threads too), over about `seconds`.
struct FrameCost {
    double wall_ms, cpu_ms;
};
FrameCost cost_of(const std::function<void()> &frame) {
    for (int i = 0; i < 3; ++i) // warm up
        frame();
    const double cpu_before = process_cpu_ms();
    int frames = 0;
    const double wall_ms = ms_per_frame(
        [&] {
            frame();
            ++frames;
        },
        seconds_per_run);
    return {wall_ms, (process_cpu_ms() - cpu_before) / frames};
}

} // namespace

int main(int argc, char **argv) {
    const int pairs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    if (!open_bench_window())
        return 1;
    const WatchableRound round = round_with_200_badguys();
    const std::uint32_t from = first_frame_with_200(round);
    std::printf("round of seed %u: %u frames of play, score %d; 200 bad guys from frame %u on\n",
                round.origin.seed, round.log.frames, round.score, from);

    // The live round up to that frame, played without drawing: a frame of
    // play and the overlay colour's draw, as the game screen's frame has them.
    LogKeys keys(round.log);
    restart_from_seed(round.origin.seed);
    while (round_log.frames < from) {
        keys.hold_for(round_log.frames);
        gameplay_update();
        popup_color = draw_popup_color(draws());
    }
    // The watch up to there, fast-forward: four frames of play a frame.
    start_watching(round, WatchExit::hall_of_fame);
    input::Scripted right;
    right.keys = {sf::Keyboard::Right};
    input::script(&right);
    while (watched_replay()->frames_played() + 4 <= from)
        watch_frame();
    input::Scripted none;
    input::script(&none);
    while (watched_replay()->frames_played() < from)
        watch_frame();

    std::printf("%d pairs of about %.1f s each, frame limit off\n", pairs, seconds_per_run);
    std::vector<double> live, watched, ratios, live_cpu, watched_cpu, cpu_ratios;
    auto run_live = [&] {
        keys.use();
        const FrameCost cost = cost_of([&keys] { live_frame(keys); });
        live.push_back(cost.wall_ms);
        live_cpu.push_back(cost.cpu_ms);
    };
    auto run_watch = [&] {
        input::script(&none);
        const FrameCost cost = cost_of(watch_frame);
        watched.push_back(cost.wall_ms);
        watched_cpu.push_back(cost.cpu_ms);
    };
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            run_live();
            run_watch();
        } else {
            run_watch();
            run_live();
        }
        ratios.push_back(watched.back() / live.back());
        cpu_ratios.push_back(watched_cpu.back() / live_cpu.back());
    }
    std::printf("live round: frames %u to %u, %zu bad guys at the end\n", from, round_log.frames,
                badguys.size());
    std::printf("watching it: frames %u to %u, %zu bad guys at the end\n", from,
                watched_replay()->frames_played(), watched_replay()->round().badguys.size());
    print_spread("live ms per frame:", live);
    print_spread("watching ms per frame:", watched);
    print_spread("watching / live:", ratios);
    print_spread("live processor ms per frame:", live_cpu);
    print_spread("watching processor ms per frame:", watched_cpu);
    print_spread("watching / live, processor:", cpu_ratios);
    return current_popup == popup::none && !watched_replay()->over() ? 0 : 1;
}

// The cost of a frame of the watching screen beside a frame of the live game
// screen, both in the middle of the same round with 200 bad guys: the round
// is a careful scripted player's (200 cookies eaten, then dodging), played
// live through the game's own frame (its arrow keys scripted from the
// round's log) and watched from its log. Both run in the same window with
// the frame limit off, alternating in five rounds of about 0.4 s each; the
// median of the rounds is printed.
//
// Run from the project root under a display, e.g.
//   xvfb-run -a -s "-screen 0 1024x768x24" ./build/bench/watch/watch_bench
#include <cstdio>

#include "app.h"
#include "frame_timing.h"
#include "globals.h"
#include "input.h"
#include "replay.h"
#include "screens.h"
#include "scripted_player.h"

namespace {

const int rounds = 5;
const std::size_t badguys_wanted = 200;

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
        round.start = RoundStart{seed, 0};
        round.log = played.log;
        return round;
    }
}

// The frame of play from which on 200 bad guys are on the playfield.
std::uint32_t first_frame_with_200(const WatchableRound &round) {
    RoundReplay replay(round.start, round.log);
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

} // namespace

int main() {
    if (!open_bench_window())
        return 1;
    const WatchableRound round = round_with_200_badguys();
    const std::uint32_t from = first_frame_with_200(round);
    std::printf("round of seed %u: %u frames of play, score %d; 200 bad guys from frame %u on\n",
                round.start.seed, round.log.frames, round.score, from);

    // The live round up to that frame, played without drawing: a frame of
    // play and the overlay colour's draw, as the game screen's frame has them.
    LogKeys keys(round.log);
    restart_from_seed(round.start.seed);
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

    std::printf("median of %d alternating rounds of about 0.4 s each, frame limit off\n", rounds);
    std::vector<double> live, watched;
    for (int i = 0; i < rounds; ++i) {
        keys.use();
        live.push_back(ms_per_frame([&keys] { live_frame(keys); }));
        input::script(&none);
        watched.push_back(ms_per_frame(watch_frame));
    }
    std::printf("live round:  %.3f ms per frame (frames %u to %u, %zu bad guys at the end)\n",
                median(live), from, round_log.frames, badguys.size());
    std::printf("watching it: %.3f ms per frame (frames %u to %u, %zu bad guys at the end)\n",
                median(watched), from, watched_replay()->frames_played(),
                watched_replay()->round().badguys.size());
    std::printf("watching / live: %.3f\n", median(watched) / median(live));
    return current_popup == popup::none && !watched_replay()->over() ? 0 : 1;
}

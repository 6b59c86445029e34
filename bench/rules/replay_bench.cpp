// How long the server's re-play of a round takes, and how large the scripted
// player's round logs are. A small timed program: prints the figures.
//
//   build/bench/rules/replay_bench [REPEATS]
//
// 1. A ten-minute round (27,000 frames of play) with 200 bad guys: a careful
//    scripted player eats 200 cookies, dodges until the ten minutes are up
//    and then runs into a bad guy. Re-played REPEATS times (default 200):
//    median, 99th percentile and slowest.
// 2. A round as long as a verified round may be, one hour (161,000 to
//    162,000 frames), played the same way; re-played REPEATS / 10 times.
// 3. The logs of the 10,000 rounds of the tests' scripted player: median,
//    90th percentile and largest size in bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "replay.h"
#include "round_log.h"
#include "scripted_player.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const std::size_t at = static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5);
    return values[at];
}

// A round of `frames` to `most_frames` frames of play with `badguys` bad
// guys, ended by a hit: the first seed from `first_seed` on whose careful
// player lasts that long.
PlayedRound long_round(std::uint32_t frames, std::uint32_t most_frames, int badguys,
                       std::uint32_t first_seed) {
    PlayStyle style;
    style.appetite = badguys;
    style.evade_until = frames;
    style.frame_limit = most_frames;
    for (std::uint32_t seed = first_seed;; ++seed) {
        const auto started = Clock::now();
        PlayedRound played = play_scripted_round(seed, style, seed);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("  seed %u: %u frames of play, %d bad guys, %s (played in %.1f s)\n", seed,
                    played.log.frames, played.badguys, played.hit ? "hit" : "no hit", seconds);
        if (played.hit && played.log.frames >= frames && played.badguys >= badguys)
            return played;
    }
}

void time_replays(const char *what, const PlayedRound &played, int repeats) {
    std::vector<double> ms;
    ReplayOutcome outcome{};
    for (int i = 0; i < repeats; ++i) {
        const auto started = Clock::now();
        outcome = replay_round(played.seed, played.log, current_rules_version);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    if (outcome.ending != ReplayOutcome::hit_on_last_frame || outcome.score != played.score) {
        std::printf("%s: the re-play disagrees with the round (%s)\n", what,
                    refusal_reason(outcome.ending));
        std::exit(1);
    }
    std::printf("%s: %u frames, %d bad guys, log %zu bytes; %d re-plays: median %.2f ms, "
                "p99 %.2f ms, slowest %.2f ms\n",
                what, played.log.frames, played.badguys,
                protocol::encode_round_log(played.log).size(), repeats, percentile(ms, 0.5),
                percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
}

void log_sizes() {
    std::vector<double> sizes;
    for (std::uint32_t index = 0; index < 10000; ++index) {
        const PlayedRound played =
            play_scripted_round(seed_of_round(index), style_of_round(index), index);
        sizes.push_back(static_cast<double>(protocol::encode_round_log(played.log).size()));
    }
    std::printf("logs of the scripted player's 10,000 rounds: median %.0f bytes, p90 %.0f, "
                "largest %.0f (base64url text a third longer)\n",
                percentile(sizes, 0.5), percentile(sizes, 0.9),
                *std::max_element(sizes.begin(), sizes.end()));
}

} // namespace

int main(int argc, char **argv) {
    const int repeats = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    std::printf("finding a ten-minute round with 200 bad guys:\n");
    time_replays("ten minutes", long_round(27000, 30000, 200, 1), repeats);
    std::printf("finding a one-hour round with 200 bad guys:\n");
    time_replays("one hour", long_round(161000, protocol::max_round_frames, 200, 1),
                 std::max(3, repeats / 10));
    log_sizes();
    return 0;
}

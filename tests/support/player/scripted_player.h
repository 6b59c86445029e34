// A scripted player for the rules: plays whole rounds on the shared rules in
// the game's frame order (events, a frame of play unless paused, the overlay
// colour's draw when no overlay is open) and records them as the game does.
// The tests check that every such round re-plays; the benchmarks measure
// re-plays and log sizes with it.
#pragma once

#include <cstdint>

#include "round_log.h"

struct PlayStyle {
    // Chance in a frame, in percent, that the player lets go of its plan and
    // presses a random arrow key or none (a jittery player).
    int jitter_percent = 0;
    // Cookies the player goes for; after that it runs at the nearest bad guy.
    int appetite = 5;
    // Until this frame of play the player looks ahead and steers clear of the
    // bad guys (0: never); after it, it runs at the nearest bad guy.
    std::uint32_t evade_until = 0;
    // Chance in a frame, in percent, that the player opens a pause, and the
    // longest a pause lasts in frames.
    int pause_percent = 0;
    int longest_pause = 30;
    // A round still running after this many frames of play is left unfinished.
    std::uint32_t frame_limit = 200000;
};

struct PlayedRound {
    std::uint32_t seed = 0;
    protocol::RoundLog log;
    bool hit = false; // ended with a hit (else left unfinished)
    int score = 0;    // as the game counted it
    int badguys = 0;  // on the playfield at the end
    std::uint32_t pauses = 0;
    std::uint32_t colour_draws = 0;
    int reversals = 0; // Reverse cookies eaten
};

// The rounds the tests and the benchmarks play: round `index` of a fixed mix
// of greedy, jittery, pausing, reckless and evasive players, over 2,000 seeds
// (seed_of_round) that include 0, 1, 2^31 and 2^32 - 1. Most rounds last
// seconds to a few minutes; every 500th goes on for over ten minutes.
PlayStyle style_of_round(std::uint32_t index);
std::uint32_t seed_of_round(std::uint32_t index);

// Plays the round of `seed` (the generator seeded with it right before the
// cookies are placed, as a round from a ticket starts). `choices` seeds the
// player's own decisions.
PlayedRound play_scripted_round(std::uint32_t seed, const PlayStyle &style, std::uint32_t choices);

// Re-plays a round from its seed and its log, exactly as the game played it,
// and tells how it ended. For the server, which checks every round it ranks:
// a pure function (no globals; one generator per call), safe to call from
// several threads at once.
#pragma once

#include <cstdint>

#include "round_log.h"

// The rules this code plays. A round's ticket names the version it was played
// under, so that after a change of the rules older rounds stay checkable.
constexpr int current_rules_version = 1;

struct ReplayOutcome {
    enum Ending {
        hit_on_last_frame,  // a bad guy hit the player in the log's last frame
        hit_before_the_end, // ... in an earlier frame: the log goes on past the hit
        not_over,           // no hit in any frame of the log
        unknown_rules,      // a rules version this code does not play
    };
    Ending ending;
    int score;                   // the points counted up to the hit, or to the end of the log
    std::uint32_t frames_played; // up to the hit, or all of the log's
};

// Plays the round as the game does after srand(seed): the cookies placed, then
// for every frame of the log one frame of play in the log's direction, and
// between two frames of play the overlay colour's draw. Stops at the first hit.
ReplayOutcome replay_round(std::uint32_t seed, const protocol::RoundLog &log, int rules_version);

// The one-line reason to refuse a round that ended so ("round not over", ...);
// empty for hit_on_last_frame.
const char *refusal_reason(ReplayOutcome::Ending ending);

// Re-plays a round from its seed and its log, exactly as the game played it,
// and tells how it ended. For the server, which checks every round it ranks:
// a pure function (no globals; one generator per call), safe to call from
// several threads at once. The game's watching screen plays the same re-play
// one frame at a time (RoundReplay).
#pragma once

#include <cstdint>

#include "glibc_rand.h"
#include "round.h"
#include "round_log.h"

// The rules this code plays. A round's ticket names the version it was played
// under, so that after a change of the rules older rounds stay checkable.
constexpr int current_rules_version = 1;

// Where a round's numbers begin: the generator after srand(seed) and
// `draws_before` more draws, those made by the rounds played before it since
// the generator was seeded. A round from a ticket begins right at its seed.
struct RoundOrigin {
    std::uint32_t seed = 0;
    std::uint64_t draws_before = 0;
};

// The generator as the round found it.
GlibcRand generator_at(const RoundOrigin &origin);

// A round re-played one frame of play at a time, as the game played it: the
// cookies placed, then for every frame of the log one frame of play in the
// log's direction, and after every frame of play but one with a hit, the
// overlay colour's draw (between two frames of play the game draws exactly
// one). It stops at the first hit.
class RoundReplay {
  public:
    RoundReplay(const RoundOrigin &origin, protocol::RoundLog log);

    // True once a bad guy has hit the player, or every frame of the log is
    // played.
    bool over() const { return hit_ || frames_played_ == log_.frames; }
    // Plays the next frame of play; true when a bad guy hit the player in it.
    // Only while !over().
    bool play_next_frame();

    bool hit() const { return hit_; }
    std::uint32_t frames_played() const { return frames_played_; }
    const protocol::RoundLog &log() const { return log_; }
    const Round &round() const { return round_; }
    // The overlay colour drawn last (0 before the first draw): the colour of
    // a box the game would open now.
    int colour() const { return colour_; }

  private:
    protocol::RoundLog log_;
    GlibcRand draws_;
    Round round_;
    std::size_t next_change_ = 0;
    int direction_;
    std::uint32_t frames_played_ = 0;
    bool hit_ = false;
    int colour_ = 0;
};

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

// Plays the whole round after srand(seed) (RoundReplay) and says how it ended.
ReplayOutcome replay_round(std::uint32_t seed, const protocol::RoundLog &log, int rules_version);
// The same for a round that began after other draws.
ReplayOutcome replay_round(const RoundOrigin &origin, const protocol::RoundLog &log,
                           int rules_version);

// The one-line reason to refuse a round that ended so ("round not over", ...);
// empty for hit_on_last_frame.
const char *refusal_reason(ReplayOutcome::Ending ending);

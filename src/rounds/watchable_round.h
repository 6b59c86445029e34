// A round anyone can watch: who played it, its score, where its numbers
// begin, its rules version and its log. A file of a kept round (kept_rounds.h)
// and the Hall of Fame server's replay answer are both one JSON object of
// strings:
//
//   {"name":"Ann","score":"12","seed":"1766012345","rules":"1","log":"AQ..."}
//
// A round that began after other draws of the generator (an unverified round,
// after the rounds played before it since the game seeded its generator at
// start-up) also has "skip": the numbers drawn between srand(seed) and the
// round's start. The server's rounds begin at their ticket's seed and have
// none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "replay.h"
#include "round_log.h"

struct WatchableRound {
    std::string name; // the name rule's (name_rule.h); empty for no name
    int score = 0;
    RoundOrigin origin;
    int rules = current_rules_version;
    protocol::RoundLog log;
};

// The most draws before a round that a file may name: a second or so to skip,
// and more than two hundred days of play in one run of the game.
constexpr std::uint64_t max_skipped_draws = 1000000000;

// A file or an answer longer than this is no watchable round: a log of the
// longest kind (64 KiB) as text, and room for the rest.
constexpr std::size_t max_watchable_round_bytes = 128 * 1024;

// The round's JSON text. False, with `text` untouched, when it cannot be
// written so: a log over a cap (round_log.h) or more draws before it than
// max_skipped_draws.
bool watchable_round_text(const WatchableRound &round, std::string &text);

// Where a round's text comes from. The server's answer names no draws before
// the round (a "skip" member in it is ignored, as are other members the game
// does not know).
enum class RoundSource { file, server };

// Reads a round's text strictly: an object with "name" (the name rule),
// "score" (decimal digits, 0 to 2147483647), "seed" (decimal digits, 0 to
// 4294967295), "rules" (a version this game plays) and "log" (a round log
// read as strictly as the server reads it), all strings, and from a file an
// optional "skip" (decimal digits, at most max_skipped_draws). False with a
// one-line reason otherwise; `round` then holds nothing but the name, when
// that was read, so that a watcher still sees whose round it was.
bool read_watchable_round(const std::string &text, RoundSource source, WatchableRound &round,
                          std::string &reason);

// Whether the round re-plays as it says: a bad guy hits the player in the
// log's last frame, never before, and the score counted is the round's.
// False with the one-line reason the server would give ("round not over",
// "hit before the end", "score differs", ...).
bool round_replays(const WatchableRound &round, std::string &reason);

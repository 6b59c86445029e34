// Every round the scripted player plays, as the game plays it (pauses, jitter,
// reversed controls, from a few seconds to over ten minutes), goes through its
// log's text and re-plays to its score with the hit on its last frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "replay.h"
#include "round_log.h"
#include "scripted_player.h"

namespace {

const std::uint32_t round_count = 10000;

std::string describe(std::uint32_t index, const PlayedRound &played) {
    std::ostringstream out;
    out << "round " << index << " (seed " << played.seed << ", " << played.log.frames
        << " frames, score " << played.score << ")";
    return out.str();
}

// What the rounds covered, to check that the mix plays what it claims to.
struct Tally {
    std::uint32_t rounds = 0, hits = 0, with_pauses = 0, with_reversals = 0;
    std::uint32_t shortest_hit = UINT32_MAX, longest_hit = 0;
    std::set<std::uint32_t> seeds;
    std::vector<std::string> faults;

    void add(const Tally &other) {
        rounds += other.rounds;
        hits += other.hits;
        with_pauses += other.with_pauses;
        with_reversals += other.with_reversals;
        shortest_hit = std::min(shortest_hit, other.shortest_hit);
        longest_hit = std::max(longest_hit, other.longest_hit);
        seeds.insert(other.seeds.begin(), other.seeds.end());
        faults.insert(faults.end(), other.faults.begin(), other.faults.end());
    }
};

ReplayOutcome replay(std::uint32_t seed, const protocol::RoundLog &log) {
    return replay_round(seed, log, current_rules_version);
}

// A log one frame longer or shorter, the last frame's direction kept.
protocol::RoundLog with_frames(protocol::RoundLog log, std::uint32_t frames) {
    while (!log.changes.empty() && log.changes.back().frame >= frames)
        log.changes.pop_back();
    log.frames = frames;
    return log;
}

void check_round(std::uint32_t index, Tally &tally) {
    const PlayedRound played =
        play_scripted_round(seed_of_round(index), style_of_round(index), index);
    auto fault = [&](const std::string &what) {
        tally.faults.push_back(describe(index, played) + ": " + what);
    };
    ++tally.rounds;
    tally.seeds.insert(played.seed);
    tally.with_pauses += played.pauses > 0;
    tally.with_reversals += played.reversals > 0;

    const std::optional<std::string> text = protocol::round_log_text(played.log);
    if (!text)
        return fault("its log is over a cap");
    protocol::RoundLog log;
    std::string reason;
    if (!protocol::read_round_log_text(*text, log, reason))
        return fault("its log was refused: " + reason);

    const ReplayOutcome outcome = replay(played.seed, log);
    if (outcome.score != played.score)
        fault("re-played to score " + std::to_string(outcome.score));
    if (!played.hit) {
        if (outcome.ending != ReplayOutcome::not_over)
            fault("an unfinished round re-played as ended");
        return;
    }
    ++tally.hits;
    tally.shortest_hit = std::min(tally.shortest_hit, played.log.frames);
    tally.longest_hit = std::max(tally.longest_hit, played.log.frames);
    if (outcome.ending != ReplayOutcome::hit_on_last_frame ||
        outcome.frames_played != played.log.frames)
        fault(std::string("re-played as: ") + refusal_reason(outcome.ending));

    // A log cut short is a round not over; one that goes on past the hit is
    // refused for the hit before its end.
    if (index % 10 == 0) {
        if (replay(played.seed, with_frames(log, log.frames - 1)).ending != ReplayOutcome::not_over)
            fault("its log cut by a frame was not refused as not over");
        if (replay(played.seed, with_frames(log, log.frames + 1)).ending !=
            ReplayOutcome::hit_before_the_end)
            fault("its log made a frame longer was not refused for the hit before the end");
    }
}

// Rounds run on several threads at once: the re-play shares nothing.
TEST(Replay, EveryScriptedRoundReplaysToItsScore) {
    const unsigned threads = 4;
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([t, &tallies] {
            for (std::uint32_t index = t; index < round_count; index += threads)
                check_round(index, tallies[t]);
        });
    for (std::thread &worker : workers)
        worker.join();
    Tally tally;
    for (const Tally &part : tallies)
        tally.add(part);

    for (std::size_t i = 0; i < tally.faults.size() && i < 20; ++i)
        ADD_FAILURE() << tally.faults[i];
    EXPECT_EQ(tally.faults.size(), 0u);
    EXPECT_EQ(tally.rounds, round_count);
    // What the mix is meant to cover (at 45 frames a second).
    EXPECT_GE(tally.seeds.size(), 1000u);
    EXPECT_GE(tally.hits, round_count * 9 / 10);
    EXPECT_GE(tally.with_pauses, round_count / 5);
    EXPECT_GE(tally.with_reversals, round_count / 5);
    EXPECT_LE(tally.shortest_hit, 3u * 45);
    EXPECT_GT(tally.longest_hit, 10u * 60 * 45);
    std::cout << tally.rounds << " rounds over " << tally.seeds.size() << " seeds, " << tally.hits
              << " ended with a hit (" << tally.shortest_hit << " to " << tally.longest_hit
              << " frames of play), " << tally.with_pauses << " with pauses, "
              << tally.with_reversals << " with reversed controls\n";
}

TEST(Replay, RefusesRulesItDoesNotPlay) {
    const PlayedRound played = play_scripted_round(seed_of_round(0), style_of_round(0), 0);
    ASSERT_TRUE(played.hit);
    for (int version : {0, 2, -1})
        EXPECT_EQ(replay_round(played.seed, played.log, version).ending,
                  ReplayOutcome::unknown_rules)
            << "version " << version;
    EXPECT_STREQ(refusal_reason(ReplayOutcome::unknown_rules), "unknown rules version");
}

} // namespace

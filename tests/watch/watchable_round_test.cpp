// A watchable round's text: written and read back, and read strictly. A
// round is shown only when it re-plays to its score with the hit on its log's
// last frame, as the server checks a round it ranks.
#include <gtest/gtest.h>

#include <string>

#include "base64url.h"
#include "scripted_player.h"
#include "watchable_round.h"

namespace {

// Builds a round from the scripted player's play of the given index, under the fixed name "Ann".
// It starts at the seed itself with no earlier draws.
WatchableRound scripted_round(std::uint32_t index) {
    const PlayedRound played =
        play_scripted_round(seed_of_round(index), style_of_round(index), index);
    // A round that does not end on a hit cannot replay, so this failure is reported here; the
    // round is still returned.
    EXPECT_TRUE(played.hit);
    WatchableRound round;
    round.name = "Ann";
    round.score = played.score;
    round.origin = RoundOrigin{played.seed, 0};
    round.log = played.log;
    return round;
}

// Writes the round to text. It fails the test, without stopping it, when writing reports false.
std::string text_of(const WatchableRound &round) {
    std::string text;
    EXPECT_TRUE(watchable_round_text(round, text));
    return text;
}

// Encodes raw log bytes as base64url, the form a log takes inside a round's text.
std::string log_text(const std::string &bytes) {
    return base64url_encode(bytes);
}

// A round's text with its members given one by one, in the order written.
std::string round_text(const std::string &name, const std::string &score, const std::string &seed,
                       const std::string &rules, const std::string &log,
                       const std::string &more = "") {
    // The members are joined by commas, but "more" is appended straight after the log, so it must
    // bring its own leading comma, as the skip cases do.
    return "{" + name + "," + score + "," + seed + "," + rules + "," + log + more + "}";
}

// Three scripted rounds go through the whole path: written to text, read back as a file, compared
// member by member, then re-played from what was read.
TEST(WatchableRound, TextReadsBackToTheSameRoundWhichReplays) {
    for (std::uint32_t index : {0u, 3u, 7u}) {
        const WatchableRound round = scripted_round(index);
        WatchableRound read;
        std::string reason;
        ASSERT_TRUE(read_watchable_round(text_of(round), RoundSource::file, read, reason))
            << reason;
        EXPECT_EQ(read.name, round.name);
        EXPECT_EQ(read.score, round.score);
        EXPECT_EQ(read.origin.seed, round.origin.seed);
        EXPECT_EQ(read.origin.draws_before, 0u);
        EXPECT_EQ(read.rules, current_rules_version);
        // Logs are compared through their encoded form rather than member by member.
        EXPECT_EQ(protocol::encode_round_log(read.log), protocol::encode_round_log(round.log));
        // Replay runs on the copy read back, so anything lost in writing or reading shows up here
        // as a failed replay.
        EXPECT_TRUE(round_replays(read, reason)) << "round " << index << ": " << reason;
    }
}

// The replay answer's members, in any order, other members ignored; a round
// that began after other draws names them in "skip", which only a file may.
TEST(WatchableRound, ReadsTheServersAnswerAndTheSkipOfAFile) {
    // The log text is made from raw bytes through log_text, the same way the writer makes it.
    const std::string log = log_text(std::string("\x01\x03\x0a", 3)); // 3 frames, right from 1
    // The seed is 2^32 - 1, the largest a seed may be, and the name is empty, so both limits are
    // accepted; "id" and "verified" are not round members and must be passed over.
    const std::string text = R"({"log":")" + log +
                             R"(","rules":"1","seed":"4294967295","score":"0","name":"",)"
                             R"("id":"x","verified":true,"skip":"77"})";
    WatchableRound round;
    std::string reason;
    ASSERT_TRUE(read_watchable_round(text, RoundSource::server, round, reason)) << reason;
    EXPECT_EQ(round.origin.seed, 4294967295u);
    EXPECT_EQ(round.origin.draws_before, 0u) << "the server's rounds start at their seed";
    EXPECT_EQ(round.log.frames, 3u);
    // The same text read as a file keeps the skip that a server read drops.
    ASSERT_TRUE(read_watchable_round(text, RoundSource::file, round, reason)) << reason;
    EXPECT_EQ(round.origin.draws_before, 77u);

    // Name and score stay at their defaults; only the origin and log matter for checking that a
    // skip is written.
    WatchableRound skipped;
    skipped.origin = RoundOrigin{5, 1000};
    skipped.log = round.log;
    const std::string written = text_of(skipped);
    // The skip is written as a quoted string, just as a skip given as a bare number is refused
    // below.
    EXPECT_NE(written.find(R"("skip":"1000")"), std::string::npos) << written;
    ASSERT_TRUE(read_watchable_round(written, RoundSource::file, round, reason)) << reason;
    EXPECT_EQ(round.origin.draws_before, 1000u);
}

TEST(WatchableRound, RefusesAnythingButAWellFormedRound) {
    // Each member is kept as its own quoted piece, so a case can swap exactly one of them and
    // leave the rest well formed.
    const std::string log = R"("log":")" + log_text(std::string("\x01\x03\x0a", 3)) + "\"";
    const std::string name = R"("name":"Ann")", score = R"("score":"12")", seed = R"("seed":"77")",
                      rules = R"("rules":"1")";
    struct Case {
        const char *what;
        std::string text;
        const char *reason; // the start of the reason
    };
    // Each case is a well-formed round with one thing changed, so the reason must name that one
    // thing.
    const Case cases[] = {
        {"empty", "", "not a JSON object"},
        {"not JSON", "round", "not a JSON object"},
        {"an array", "[1]", "not a JSON object"},
        {"a zero byte inside", round_text(name, score, seed, rules, log) + std::string(1, '\0'),
         "not a JSON object"},
        {"over 128 KiB", round_text(name, score, seed, rules, log) + std::string(131072, ' '),
         "over 128 KiB"},
        {"no name", round_text(R"("nom":"x")", score, seed, rules, log), "the name"},
        {"a name of 21 characters",
         round_text(R"("name":"abcdefghijklmnopqrstu")", score, seed, rules, log), "the name"},
        {"a name with code 0", round_text(R"("name":"a\u0000b")", score, seed, rules, log),
         "the name"},
        {"a name beyond ASCII", round_text(R"("name":"caf\u00e9")", score, seed, rules, log),
         "the name"},
        {"a score as a number", round_text(name, R"("score":12)", seed, rules, log), "the score"},
        {"a negative score", round_text(name, R"("score":"-1")", seed, rules, log), "the score"},
        {"a score over 2^31 - 1", round_text(name, R"("score":"2147483648")", seed, rules, log),
         "the score"},
        {"a score with a space", round_text(name, R"("score":" 12")", seed, rules, log),
         "the score"},
        {"a seed over 2^32 - 1", round_text(name, score, R"("seed":"4294967296")", rules, log),
         "the seed"},
        {"no seed", round_text(name, score, R"("sed":"1")", rules, log), "the seed"},
        {"rules 2", round_text(name, score, seed, R"("rules":"2")", log), "unknown rules version"},
        {"rules as a number", round_text(name, score, seed, R"("rules":1)", log),
         "unknown rules version"},
        {"no log", round_text(name, score, seed, rules, R"("lag":"AQA")"), "log malformed"},
        {"a log that is no base64url", round_text(name, score, seed, rules, R"("log":"AQ==")"),
         "log malformed"},
        {"a log of another version",
         round_text(name, score, seed, rules, R"("log":")" + log_text("\x02\x03") + "\""),
         "log malformed: unknown format version"},
        {"a log with a varint of 6 bytes",
         round_text(name, score, seed, rules,
                    R"("log":")" + log_text("\x01\x83\x80\x80\x80\x80\x00") + "\""),
         "log malformed: a number longer than 5 bytes"},
        {"a skip over the cap",
         round_text(name, score, seed, rules, log, R"(,"skip":"1000000001")"), "the skip"},
        {"a skip as a number", round_text(name, score, seed, rules, log, R"(,"skip":5)"),
         "the skip"},
    };
    // Every case is read as a file, the source that may carry a skip, so the skip cases fail on
    // their value and not on their source.
    for (const Case &c : cases) {
        WatchableRound round;
        std::string reason;
        EXPECT_FALSE(read_watchable_round(c.text, RoundSource::file, round, reason)) << c.what;
        // rfind with start 0 returns 0 only when the reason begins with the expected text, so only
        // the reason's start is checked.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
        // A fresh round has no frames, so any frame count here means part of the refused text was
        // kept.
        EXPECT_EQ(round.log.frames, 0u) << c.what << ": nothing half read is kept";
    }
}

// Logs that read well but do not re-play as the round says.
TEST(WatchableRound, ShowsOnlyARoundThatReplaysToItsScore) {
    // The unchanged round must replay first, so each failure below comes from its single change
    // alone.
    const WatchableRound round = scripted_round(1);
    std::string reason;
    ASSERT_TRUE(round_replays(round, reason)) << reason;
    struct Case {
        const char *what;
        WatchableRound round;
        const char *reason;
    };
    // Each copy differs from the good round in one member only.
    WatchableRound truncated = round, extended = round, higher = round, lower = round,
                   elsewhere = round, later = round;
    // Dropping the last frame also drops any change on that frame or later, so the log stays
    // consistent and fails only for ending early. For example, with 10 frames cut to 9, a change
    // at frame 9 goes too.
    --truncated.log.frames;
    while (!truncated.log.changes.empty() &&
           truncated.log.changes.back().frame >= truncated.log.frames)
        truncated.log.changes.pop_back();
    // One extra frame puts the hit on a frame before the log's last.
    ++extended.log.frames;
    // The score is moved by one either way, the smallest change that must still be caught.
    ++higher.score;
    --lower.score;
    elsewhere.origin.seed ^= 0x5555; // (srand(0) and srand(1) start alike)
    // Starting one draw later keeps the seed but shifts every draw of the round.
    later.origin.draws_before = 1;
    // An empty expected reason matches any reason, so for the seed and draw cases only the failure
    // itself is checked.
    const Case cases[] = {
        {"cut short by a frame", truncated, "round not over"},
        {"a frame past the hit", extended, "hit before the end"},
        {"a point more", higher, "score differs"},
        {"a point less", lower, "score differs"},
        {"another seed", elsewhere, ""},
        {"one draw later", later, ""},
    };
    for (const Case &c : cases) {
        // The same reason string is reused across cases; each call must set it anew for the prefix
        // check to mean anything.
        EXPECT_FALSE(round_replays(c.round, reason)) << c.what;
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
    }
}

} // namespace

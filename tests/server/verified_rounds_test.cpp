// Verified rounds through the real binary, on the store of the run: tickets,
// rounds of the scripted player accepted and shown as verified, replay.php,
// every forgery refused with its reason and nothing stored, tickets used up
// once also across two servers, expiry, --verified-only, --reverify, the
// round-rate bucket and a database made by the schema before verified rounds.
//
// A round of F frames takes F/45 s to play, and the server takes no round
// sooner after its ticket (less 2 s). Rather than wait that long, a test
// makes the ticket an hour older in the database, as the time spent playing
// would have: longer than any round it sends takes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/wait.h>

#include "base64url.h"
#include "replay.h"
#include "round_log.h"
#include "scripted_player.h"
#include "server_harness.h"

namespace {

using json = nlohmann::json;

// Endpoint paths under the game's prefix, shared by every test below.
const char *const new_round = "/games/glorbix/new_round.php";
const char *const send_score = "/games/glorbix/send_score.php";
const char *const get_scores = "/games/glorbix/get_scores.php";
const char *const is_highscore = "/games/glorbix/is_highscore.php";
const char *const replay = "/games/glorbix/replay.php";

// Zero-padded 32-digit lowercase hex, e.g. id_of(5) is 31 zeros followed by 5; the same form
// serves as submission ids and as round ids never issued.
std::string id_of(int n) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", n);
    return id;
}

struct IssuedTicket {
    std::string round;
    std::uint32_t seed = 0;
};

// Posts an empty form; any failure or non-200 answer throws, ending the test. The seed arrives as
// a decimal string and is cast to 32 bits.
IssuedTicket take_ticket(httplib::Client &client) {
    auto res = client.Post(new_round, "", "application/x-www-form-urlencoded");
    if (!res || res->status != 200)
        throw std::runtime_error("no ticket");
    json ticket = json::parse(res->body);
    return {ticket.at("round").get<std::string>(),
            static_cast<std::uint32_t>(std::stoul(ticket.at("seed").get<std::string>()))};
}

// A round the scripted player plays on the ticket's seed up to a hit.
PlayedRound honest_round(std::uint32_t seed) {
    // Tries choices 1, 2, 3 and so on, returning the first scripted round on this seed that ends
    // in a hit.
    for (std::uint32_t choices = 1;; ++choices) {
        PlayedRound round = play_scripted_round(seed, PlayStyle{}, choices);
        if (round.hit)
            return round;
    }
}

// The round log's binary encoding as base64url, the form the log field of a submission takes.
std::string log_text(const protocol::RoundLog &log) {
    return base64url_encode(protocol::encode_round_log(log));
}

struct Submission {
    std::string name = "Ann";
    int score = 0;
    std::string id;
    std::string round;
    std::string log; // base64url text
    // id is added only when non-empty, and round and log only together and only when round is set;
    // with defaults and score 7 the body is "name=Ann&score=7", a plain unverified score.
    std::string body() const {
        std::string body = "name=" + name + "&score=" + std::to_string(score);
        if (!id.empty())
            body += "&id=" + id;
        if (!round.empty())
            body += "&round=" + round + "&log=" + log;
        return body;
    }
};

// An honest round and its submission on a fresh ticket of `client`'s server.
struct Honest {
    IssuedTicket ticket;
    PlayedRound played;
    Submission submission;
};

std::string first_line(const std::string &body) {
    return body.substr(0, body.find('\n'));
}

class VerifiedRounds : public ::testing::Test {
  public:
    TestDatabase database;
    TempDir dir;

    // The ticket as if issued `ms` earlier.
    void age_ticket(const std::string &round, long long ms) {
        // A negative ms makes the ticket younger, which the "sent faster than real time" forgery
        // uses to undo the hour that honest() adds.
        database.run("UPDATE tickets SET issued_at = issued_at - " + std::to_string(ms) +
                     " WHERE round = '" + round + "'");
    }
    // 3,600,000 ms, longer than any round these tests play.
    static constexpr long long an_hour_ms = 3600 * 1000;

    // A round played on a fresh ticket, its ticket aged by an hour unless
    // `aged` says otherwise.
    Honest honest(httplib::Client &client, int id, bool aged = true) {
        Honest h;
        h.ticket = take_ticket(client);
        h.played = honest_round(h.ticket.seed);
        h.submission.score = h.played.score;
        h.submission.id = id_of(id);
        h.submission.round = h.ticket.round;
        h.submission.log = log_text(h.played.log);
        // Aged after playing, so the submission meets the server's minimum playing time; the
        // expiry test passes false to keep the ticket's real age.
        if (aged)
            age_ticket(h.ticket.round, an_hour_ms);
        return h;
    }

    int stored() { return std::stoi(database.value("SELECT COUNT(*) FROM scores")); }
    // Issued and kept, and no entry stored with it.
    bool ticket_open(const std::string &round) {
        return database.value("SELECT COUNT(*) FROM tickets WHERE round = '" + round +
                              "' AND NOT EXISTS (SELECT 1 FROM scores WHERE round = '" + round +
                              "')") == "1";
    }
};

json board_of(httplib::Client &client) {
    auto res = client.Get(get_scores);
    if (!res || res->status != 200)
        throw std::runtime_error("no board");
    // Only the "scores" array of the answer; no answer or a non-200 one throws.
    return json::parse(res->body).at("scores");
}

bool lowercase_hex(const std::string &text, std::size_t length) {
    // Exact length and only 0-9 and a-f, so uppercase hex or one digit too many fails.
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(VerifiedRounds, ATicketIsARandomRoundIdASeedAndTheRulesVersion) {
    ChildServer server(database.location(), dir.file("server.log"));
    auto client = server.client();
    auto first = client.Post(new_round, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "application/json");
    json ticket = json::parse(first->body);
    ASSERT_TRUE(ticket.at("round").is_string() && ticket.at("seed").is_string());
    EXPECT_TRUE(lowercase_hex(ticket["round"], 32)) << ticket["round"];
    const std::string seed = ticket["seed"];
    // The seed fits 32 bits: at most ten digits and no more than 4294967295.
    EXPECT_TRUE(!seed.empty() && seed.size() <= 10 &&
                seed.find_first_not_of("0123456789") == std::string::npos &&
                std::stoull(seed) <= 4294967295ull)
        << seed;
    EXPECT_EQ(ticket.at("rules"), "1");
    // A second ticket gets a different round id.
    EXPECT_NE(take_ticket(client).round, ticket["round"]);
    EXPECT_TRUE(ticket_open(ticket["round"])); // kept in the database for any server
    check_status(client.Get(new_round), 405);
}

TEST_F(VerifiedRounds, AcceptedRoundsAreVerifiedEntriesThatAnyoneCanReplay) {
    ChildServer server(database.location(), dir.file("server.log"));
    auto client = server.client();
    std::vector<Honest> rounds;
    for (int i = 1; i <= 3; ++i) {
        rounds.push_back(honest(client, i));
        rounds.back().submission.name = "P" + std::to_string(i);
        auto res = post_form(client, send_score, rounds.back().submission.body());
        check_status(res, 200);
        EXPECT_FALSE(ticket_open(rounds.back().ticket.round)); // used up
    }
    // A plain score with its own id and no round, stored unverified beside the three rounds.
    check_status(post_form(client, send_score, "name=Plain&score=1&id=" + id_of(9)), 200);
    // The exact submission sent again (its answer was lost) is taken, once.
    check_status(post_form(client, send_score, rounds[0].submission.body()), 200);
    EXPECT_EQ(stored(), 4);

    json board = board_of(client);
    ASSERT_EQ(board.size(), 4u);
    std::string plain_id;
    for (const json &entry : board) {
        ASSERT_TRUE(entry.at("id").is_string() && entry.at("verified").is_boolean()) << entry;
        // The public id is 16 hex digits, a separate value from the 32-digit submission id.
        EXPECT_TRUE(lowercase_hex(entry["id"], 16)) << entry;
        EXPECT_NE(entry["id"], id_of(1)); // never the submission id
        const std::string name = entry["name"];
        EXPECT_EQ(entry["verified"], name != "Plain") << entry;
        if (name == "Plain") {
            plain_id = entry["id"];
            continue;
        }
        // "P2" maps back to rounds[1], the round that entry came from.
        const Honest &h = rounds.at(std::stoul(name.substr(1)) - 1);
        auto res = client.Get(std::string(replay) + "?id=" + entry["id"].get<std::string>());
        check_status(res, 200);
        json answer = json::parse(res->body);
        // Every field of the replay answer is a string, the score and seed included.
        EXPECT_EQ(answer, (json{{"name", name},
                                {"score", std::to_string(h.played.score)},
                                {"seed", std::to_string(h.ticket.seed)},
                                {"rules", "1"},
                                {"log", h.submission.log}}));
        // What it says re-plays to the score.
        protocol::RoundLog log;
        std::string reason;
        ASSERT_TRUE(protocol::read_round_log_text(answer["log"], log, reason)) << reason;
        // Re-played with rules version 1, the replay must hit on its last frame with the stored
        // score.
        ReplayOutcome outcome = replay_round(h.ticket.seed, log, 1);
        EXPECT_EQ(outcome.ending, ReplayOutcome::hit_on_last_frame);
        EXPECT_EQ(outcome.score, h.played.score);
    }
    // Not found for the plain entry (no log), an unknown but well-formed id, a malformed id, no id
    // at all, and the id given twice.
    for (const std::string &query :
         {"?id=" + plain_id, std::string("?id=0123456789abcdef"), std::string("?id=XYZ"),
          std::string(""), "?id=" + plain_id + "&id=" + plain_id})
        check_status(client.Get(std::string(replay) + query), 404);
}

// One refused submission: how it is forged from an honest round on a fresh
// ticket, and the answer's status and the start of its reason. `replayed`
// reasons are those a re-play gives.
struct Forgery {
    // `what` names the parameterized test (see the name generator at the end of the table) and is
    // what PrintTo shows when a case fails.
    const char *what;
    friend void PrintTo(const Forgery &forgery, std::ostream *out) { *out << forgery.what; }
    // Runs after honest() has played and aged the round and before the submission is sent; the
    // fixture and client are passed for forgeries that change the database or send first.
    std::function<void(Honest &, VerifiedRounds &, httplib::Client &)> forge;
    int status;
    std::string reason;
};
// Marks forgeries whose reason depends on how the re-play of that seed goes; the test then takes
// any of the three re-play reasons.
const std::string replayed = "(a re-play's reason)";

std::string bytes_text(std::initializer_list<int> bytes) {
    // Each int is cast to one byte and the whole string encoded as base64url, giving a log text
    // with exactly these bytes.
    std::string raw;
    for (int b : bytes)
        raw += static_cast<char>(b);
    return base64url_encode(raw);
}

// A log that differs from `log` in the direction of one change, chosen so
// that the round no longer ends as it did.
protocol::RoundLog one_direction_changed(std::uint32_t seed, const protocol::RoundLog &log,
                                         int score) {
    // Tries each change and each of the five directions, skipping the changes before and after and
    // the change's own direction, and returns the first log whose re-play no longer hits on its
    // last frame with `score`.
    for (std::size_t at = 0; at < log.changes.size(); ++at) {
        for (int direction = 0; direction < 5; ++direction) {
            protocol::RoundLog forged = log;
            // The first change is compared with log_direction_none, the last with -1, which no
            // direction equals.
            int before = at > 0 ? log.changes[at - 1].direction : protocol::log_direction_none;
            int after = at + 1 < log.changes.size() ? log.changes[at + 1].direction : -1;
            if (direction == before || direction == after || direction == log.changes[at].direction)
                continue;
            forged.changes[at].direction = direction;
            ReplayOutcome outcome = replay_round(seed, forged, 1);
            if (outcome.ending != ReplayOutcome::hit_on_last_frame || outcome.score != score)
                return forged;
        }
    }
    // Reached only if every allowed swap still re-plays to the same ending and score.
    throw std::runtime_error("no change of direction alters the round");
}

class Forgeries : public VerifiedRounds, public ::testing::WithParamInterface<Forgery> {};

TEST_P(Forgeries, AreRefusedWithTheirReasonAndNothingIsStored) {
    const Forgery &forgery = GetParam();
    ChildServer server(database.location(), dir.file("server.log"));
    auto client = server.client();
    // Some forgeries play long rounds or send large bodies, so reads may wait up to 30 s.
    client.set_read_timeout(30);
    // An entry already stored, so each refusal is checked against a table that holds one.
    check_status(post_form(client, send_score, "name=Before&score=3"), 200);
    Honest h = honest(client, 1);
    forgery.forge(h, *this, client);
    // Counted after forging, since "a ticket used before" stores the honest round itself.
    const int before = stored();

    auto res = post_form(client, send_score, h.submission.body());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, forgery.status) << res->body;
    // The answer ends at its first newline: one line of reason.
    EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << res->body; // one line
    const std::string reason = first_line(res->body);
    if (forgery.reason == replayed)
        EXPECT_TRUE(reason == "hit before the end" || reason == "round not over" ||
                    reason == "score differs")
            << reason;
    else
        EXPECT_EQ(reason.rfind(forgery.reason, 0), 0u) << reason;
    EXPECT_EQ(stored(), before);
    if (forgery.status == 422) { // the refusal is logged with its reason
        // The server is stopped before the log is read, so whatever it wrote is in the file.
        server.stop_politely();
        std::ifstream log(dir.file("server.log"));
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("refused a score: " + reason), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Forgeries,
    ::testing::
        Values(Forgery{"score one more",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           h.submission.score += 1;
                       },
                       422, "score differs"},
               Forgery{
                   "score one less",
                   [](Honest &h, VerifiedRounds &, httplib::Client &) { h.submission.score -= 1; },
                   422, "score differs"},
               Forgery{"log cut short by a frame",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           // One frame fewer, with any change at or after the new last frame
                           // dropped so the log stays well formed and simply stops before the hit.
                           protocol::RoundLog log = h.played.log;
                           log.frames -= 1;
                           while (!log.changes.empty() && log.changes.back().frame >= log.frames)
                               log.changes.pop_back();
                           h.submission.log = log_text(log);
                       },
                       422, "round not over"},
               Forgery{"log going on past the hit",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           protocol::RoundLog log = h.played.log;
                           // 45 more frames, one second of play at 45 frames a second, after the
                           // hit.
                           log.frames += 45;
                           h.submission.log = log_text(log);
                       },
                       422, "hit before the end"},
               Forgery{"one direction changed",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           h.submission.log = log_text(
                               one_direction_changed(h.ticket.seed, h.played.log, h.played.score));
                       },
                       422, replayed},
               Forgery{"the log of another ticket's round",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           // An honest round played on the next seed; the ASSERT makes sure it
                           // does not happen to re-play validly on this ticket's seed.
                           PlayedRound other = honest_round(h.ticket.seed + 1);
                           ReplayOutcome outcome = replay_round(h.ticket.seed, other.log, 1);
                           ASSERT_FALSE(outcome.ending == ReplayOutcome::hit_on_last_frame &&
                                        outcome.score == other.score);
                           h.submission.log = log_text(other.log);
                           // The score sent is the other round's own, so only the re-play on the
                           // wrong seed can refuse it.
                           h.submission.score = other.score;
                       },
                       422, replayed},
               Forgery{"a ticket used before",
                       [](Honest &h, VerifiedRounds &, httplib::Client &client) {
                           // The honest round is stored once; the new id then makes the same round
                           // no exact repeat but a second use of its ticket.
                           auto res = post_form(client, send_score, h.submission.body());
                           ASSERT_TRUE(res && res->status == 200);
                           h.submission.id = id_of(2);
                       },
                       422, "ticket used"},
               Forgery{"a ticket never issued",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           // Well formed, 32 hex digits, but never issued.
                           h.submission.round = id_of(77);
                       },
                       422, "ticket unknown"},
               Forgery{"a round that is no ticket's",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           // Too short to be any ticket's round id.
                           h.submission.round = "0123";
                       },
                       422, "ticket unknown"},
               Forgery{"sent faster than real time",
                       [](Honest &h, VerifiedRounds &t, httplib::Client &) {
                           // A round of over 20 s sent as soon as its ticket came.
                           t.age_ticket(h.ticket.round, -VerifiedRounds::an_hour_ms);
                           // evade_until of 20 × 45 = 900 frames, so the round lasts over 20 s of
                           // play while its ticket, made young again above, is only seconds old.
                           PlayStyle careful;
                           careful.evade_until = 20 * 45;
                           PlayedRound longer;
                           for (std::uint32_t choices = 1; !longer.hit; ++choices)
                               longer = play_scripted_round(h.ticket.seed, careful, choices);
                           ASSERT_GT(longer.log.frames, 20u * 45);
                           h.submission.log = log_text(longer.log);
                           h.submission.score = longer.score;
                       },
                       422, "faster than real time"},
               Forgery{"a number longer than 5 bytes",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           h.submission.log = bytes_text({1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
                       },
                       422, "log malformed: a number longer than 5 bytes"},
               Forgery{"a direction out of range",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           h.submission.log = bytes_text({1, 100, 8 * 3 + 5});
                       },
                       422, "log malformed: direction out of range"},
               Forgery{"bytes after the last change",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           // One byte more after a complete encoding of the honest log.
                           std::string raw = protocol::encode_round_log(h.played.log) + '\x80';
                           h.submission.log = base64url_encode(raw);
                       },
                       422, "log malformed: trailing bytes"},
               Forgery{"not base64url",
                       [](Honest &h, VerifiedRounds &,
                          httplib::Client &) { h.submission.log += "%3D"; },
                       422, "log malformed: not base64url"},
               Forgery{"a frame count over the hour's cap",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           // 162,001 as LEB128: 0xD1 0xF1 0x09.
                           h.submission.log = bytes_text({1, 0xD1, 0xF1, 0x09});
                       },
                       422, "log malformed: more frames than an hour of play"},
               Forgery{"a log over 64 KiB within the body's 96 KiB",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           // 92,160 characters of base64url decode to 69,120 bytes, over 64 KiB,
                           // while the whole body stays under 96 KiB.
                           h.submission.log = std::string(90 * 1024, 'A'); // 67.5 KiB of bytes
                       },
                       422, "log malformed: over 64 KiB"},
               Forgery{"a body over 96 KiB",
                       [](Honest &h, VerifiedRounds &,
                          httplib::Client &) { h.submission.log = std::string(97 * 1024, 'A'); },
                       413, "request body larger than"},
               Forgery{"a ticket of an unknown rules version",
                       [](Honest &h, VerifiedRounds &t, httplib::Client &) {
                           // The ticket row now names rules version 2.
                           t.database.run("UPDATE tickets SET rules = 2 WHERE round = '" +
                                          h.ticket.round + "'");
                       },
                       422, "unknown rules version"},
               Forgery{"a round that never ends",
                       [](Honest &h, VerifiedRounds &, httplib::Client &) {
                           // Standing still: no cookie eaten, so no bad guy comes,
                           // unless the ticket's seed placed a cookie on the player;
                           // then the log stops a frame before the hit.
                           const auto standing = [](std::uint32_t frames) {
                               // One frame with no direction per iteration, a log of a player who
                               // never moves.
                               protocol::RoundLog still;
                               for (std::uint32_t frame = 0; frame < frames; ++frame)
                                   protocol::record_frame(still, protocol::log_direction_none);
                               return still;
                           };
                           // 900 frames, 20 s at 45 frames a second.
                           protocol::RoundLog still = standing(900);
                           ReplayOutcome outcome =
                               replay_round(h.ticket.seed, still, current_rules_version);
                           if (outcome.ending != ReplayOutcome::not_over) {
                               // The seed led to a hit, so the log is cut to frames_played − 1,
                               // one frame before it.
                               still = standing(outcome.frames_played - 1);
                               outcome = replay_round(h.ticket.seed, still, current_rules_version);
                           }
                           ASSERT_EQ(outcome.ending, ReplayOutcome::not_over);
                           h.submission.log = log_text(still);
                           // The score the re-play itself counts, so the refusal can only be for
                           // the round not being over.
                           h.submission.score = outcome.score;
                       },
                       422, "round not over"}),
    [](const ::testing::TestParamInfo<Forgery> &info) {
        std::string name;
        for (const char *c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// Submissions that arrive together have their tickets looked up together;
// each is still judged by its own: fresh rounds stored, repeats of stored
// ones taken again, a used, an unknown and a forged one refused, and the
// same round sent twice at once under one id stored once.
TEST_F(VerifiedRounds, SubmissionsArrivingTogetherAreEachJudgedByTheirOwnTicket) {
    ChildServer server(database.location(), dir.file("server.log"));
    auto client = server.client();
    std::vector<Honest> stored_before;
    // Three rounds stored ahead of the batch with ids 100–102, whose tickets are then used.
    for (int i = 0; i < 3; ++i) {
        stored_before.push_back(honest(client, 100 + i));
        check_status(post_form(client, send_score, stored_before.back().submission.body()), 200);
    }
    struct Sent {
        Submission submission;
        int status;
        std::string answer;
    };
    std::vector<Sent> all;
    std::vector<std::string> fresh_rounds, forged_rounds;
    for (int i = 0; i < 6; ++i) {
        Honest fresh = honest(client, 200 + i);
        fresh_rounds.push_back(fresh.ticket.round);
        all.push_back({fresh.submission, 200, "stored"});
    }
    // An exact copy of the first fresh submission, same id, round and log; both copies must answer
    // 200 "stored" and only one row is added.
    all.push_back(all.front()); // the same submission twice at once
    for (const Honest &h : stored_before) {
        all.push_back({h.submission, 200, "stored"}); // its answer was lost
        Submission other = h.submission;
        // A new id per repeat, from the growing size of `all` (308, 310, 312), so the round is no
        // exact repeat but its ticket is used.
        other.id = id_of(300 + static_cast<int>(all.size()));
        all.push_back({other, 422, "ticket used"});
    }
    for (int i = 0; i < 3; ++i) {
        Submission unknown = stored_before[0].submission;
        unknown.id = id_of(400 + i);
        // Rounds 0x7ab0000 to 0x7ab0002 were never issued.
        unknown.round = id_of(0x7ab0000 + i);
        all.push_back({unknown, 422, "ticket unknown"});
        Honest forged = honest(client, 500 + i);
        // One point over the honest score, refused by the re-play; its ticket must stay open.
        forged.submission.score += 1;
        forged_rounds.push_back(forged.ticket.round);
        all.push_back({forged.submission, 422, "score differs"});
    }

    std::promise<void> go;
    // Each task makes its own client, then waits on this shared future, so all 19 posts start as
    // close together as possible.
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::future<httplib::Result>> answers;
    for (const Sent &sent : all)
        answers.push_back(std::async(std::launch::async, [&server, &sent, started] {
            auto own = server.client();
            started.wait();
            return post_form(own, send_score, sent.submission.body());
        }));
    go.set_value();
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto res = answers[i].get();
        ASSERT_TRUE(res) << "submission " << i;
        EXPECT_EQ(res->status, all[i].status) << "submission " << i << ": " << res->body;
        EXPECT_EQ(first_line(res->body), all[i].answer) << "submission " << i;
    }
    // Three stored before plus six fresh; the copied submission adds no row.
    EXPECT_EQ(stored(), 3 + 6);
    for (const std::string &round : fresh_rounds)
        EXPECT_FALSE(ticket_open(round));
    for (const std::string &round : forged_rounds)
        EXPECT_TRUE(ticket_open(round)); // a refusal uses up nothing
}

TEST_F(VerifiedRounds, ATicketIsUsedOnceAcrossServersOnOneDatabase) {
    ChildServer a(database.location(), dir.file("a.log"));
    ChildServer b(database.location(), dir.file("b.log"));
    auto to_a = a.client(), to_b = b.client();
    // One round, sent to both at once under two ids: one is stored.
    Honest h = honest(to_a, 1);
    Submission other = h.submission;
    other.id = id_of(2);
    // The same round under two ids, to two servers at once; the database must let exactly one of
    // them use the ticket.
    auto sent_a = std::async(std::launch::async,
                             [&] { return post_form(to_a, send_score, h.submission.body()); });
    auto sent_b =
        std::async(std::launch::async, [&] { return post_form(to_b, send_score, other.body()); });
    auto res_a = sent_a.get(), res_b = sent_b.get();
    ASSERT_TRUE(res_a && res_b);
    std::multiset<int> statuses = {res_a->status, res_b->status};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 422})) << res_a->body << res_b->body;
    const auto &refused = res_a->status == 422 ? res_a : res_b;
    EXPECT_EQ(refused->body, "ticket used\n");
    EXPECT_EQ(stored(), 1);
    // Either server takes the very submission that was stored again, and
    // refuses the other.
    const Submission &kept = res_a->status == 200 ? h.submission : other;
    const Submission &lost = res_a->status == 200 ? other : h.submission;
    for (httplib::Client *client : {&to_a, &to_b}) {
        check_status(post_form(*client, send_score, kept.body()), 200);
        auto again = post_form(*client, send_score, lost.body());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 422);
        EXPECT_EQ(again->body, "ticket used\n");
    }
    // A ticket taken from one server is good on the other.
    Honest from_b = honest(to_b, 3);
    check_status(post_form(to_a, send_score, from_b.submission.body()), 200);
    EXPECT_EQ(stored(), 2);
}

TEST_F(VerifiedRounds, AnUnusedTicketExpiresAndIsDeletedLater) {
    // A ticket lifetime of 1 (the sleep of 1.2 s below outlasts it); the same flags serve the
    // restart.
    std::vector<std::string> flags = {"--ticket-lifetime", "1"};
    Honest h;
    IssuedTicket old;
    {
        ChildServer server(database.location(), dir.file("server.log"), flags);
        auto client = server.client();
        h = honest(client, 1, false);
        old = take_ticket(client);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        auto res = post_form(client, send_score, h.submission.body());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 422);
        EXPECT_EQ(res->body, "ticket expired\n");
        EXPECT_EQ(stored(), 0);
        // One that expired as long ago as its lifetime goes with the next
        // clean-up: at the first ticket a server issues, then once a minute.
        age_ticket(old.round, 5000);
        take_ticket(client);
        // Still there: this server's first ticket was issued earlier, so this one starts no
        // clean-up.
        EXPECT_TRUE(ticket_open(old.round));
    }
    ChildServer restarted(database.location(), dir.file("server.log"), flags);
    auto client = restarted.client();
    // The restarted server's first ticket runs the clean-up, deleting only `old`.
    take_ticket(client);
    IssuedTicket kept = take_ticket(client);
    EXPECT_TRUE(ticket_open(kept.round));
    EXPECT_TRUE(ticket_open(h.ticket.round)); // expired, but not that long ago
    EXPECT_FALSE(ticket_open(old.round));
    auto res = post_form(client, send_score, h.submission.body());
    ASSERT_TRUE(res);
    // h's ticket was not deleted, so it is still refused as expired rather than as unknown.
    EXPECT_EQ(res->body, "ticket expired\n");
}

TEST_F(VerifiedRounds, VerifiedOnlyRefusesPlainScoresAndRanksVerifiedEntries) {
    Honest h;
    {
        ChildServer server(database.location(), dir.file("server.log"));
        auto client = server.client();
        h = honest(client, 1);
        check_status(post_form(client, send_score, h.submission.body()), 200);
        // A plain score far above any round, stored while plain scores are still taken.
        check_status(post_form(client, send_score, "name=Plain&score=1000000"), 200);
    }
    // The same database with --verified-only and a board of one.
    ChildServer server(database.location(), dir.file("server.log"),
                       {"--verified-only", "--top", "1"});
    auto client = server.client();
    auto res = post_form(client, send_score, "name=Old&score=5&id=" + id_of(5));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422);
    EXPECT_EQ(res->body, "unverified\n");
    // The refused plain score adds nothing; the two earlier rows stay in the table.
    EXPECT_EQ(stored(), 2);
    json board = board_of(client);
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(board[0]["name"], "Ann");
    EXPECT_EQ(board[0]["verified"], true);
    // is_highscore judges on the same board: the plain 1,000,000 is not on it.
    auto beats = post_form(client, is_highscore, "score=" + std::to_string(h.played.score + 1));
    ASSERT_TRUE(beats);
    EXPECT_EQ(beats->body, "true");
    // A verified round is taken.
    Honest next = honest(client, 2);
    check_status(post_form(client, send_score, next.submission.body()), 200);
}

// The binary's --reverify on the database: its exit status and standard output.
std::pair<int, std::string> reverify(const std::string &database) {
    std::string command =
        std::string(GLORBIX_SERVER_BINARY) + " --reverify --db '" + database + "' 2>/dev/null";
    // Reads only standard output, stderr having gone to /dev/null; a failed popen or a child that
    // did not exit normally gives status -1.
    FILE *run = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (run && std::fgets(buffer, sizeof buffer, run))
        out += buffer;
    int status = run ? pclose(run) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(VerifiedRounds, ReverifyReplaysEveryVerifiedEntryAndNamesThoseThatDoNotHold) {
    std::vector<Honest> rounds;
    {
        ChildServer server(database.location(), dir.file("server.log"));
        auto client = server.client();
        for (int i = 1; i <= 3; ++i) {
            rounds.push_back(honest(client, i));
            check_status(post_form(client, send_score, rounds.back().submission.body()), 200);
        }
        check_status(post_form(client, send_score, "name=Plain&score=7"), 200);
    }
    // All three rounds re-play to their scores: status 0 and nothing printed, and the plain entry
    // is not checked.
    EXPECT_EQ(reverify(database.location()), std::make_pair(0, std::string()));

    // A row edited behind the server's back.
    const std::string round = rounds[1].ticket.round;
    // One point added to the second round's stored score.
    database.run("UPDATE scores SET score = score + 1 WHERE round = '" + round + "'");
    const std::string public_id =
        database.value("SELECT public_id FROM scores WHERE round = '" + round + "'");
    auto [status, out] = reverify(database.location());
    EXPECT_EQ(status, 1);
    // One line naming the public id, name and stored score, then the score the re-play counts.
    EXPECT_EQ(out, "entry " + public_id + " (\"Ann\", score " +
                       std::to_string(rounds[1].played.score + 1) +
                       "): score differs: the re-play counts " +
                       std::to_string(rounds[1].played.score) + "\n");
}

TEST_F(VerifiedRounds, TicketsHaveABucketOfTheirOwnAndCountAsRequests) {
    {
        // A ticket bucket of two with one more a second; get_scores is not drawn from it.
        ChildServer server(database.location(), dir.file("server.log"),
                           {"--round-rate", "1", "--round-burst", "2"});
        auto client = server.client();
        take_ticket(client);
        take_ticket(client);
        auto res = client.Post(new_round, "", "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 429);
        EXPECT_FALSE(res->get_header_value("Retry-After").empty());
        check_status(client.Get(get_scores), 200); // other requests go on
        // The refused third request issued no ticket.
        EXPECT_EQ(database.value("SELECT COUNT(*) FROM tickets"), "2");
    }
    ChildServer server(database.location(), dir.file("server.log"),
                       {"--round-rate", "0", "--request-rate", "1", "--request-burst", "2"});
    auto client = server.client();
    take_ticket(client);
    take_ticket(client);
    check_status(client.Get(get_scores), 429);
}

// The tables as the server made them before verified rounds, on each store.
const char *const sqlite_schema_before =
    "CREATE TABLE scores (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
    " score INTEGER NOT NULL CHECK (score BETWEEN 0 AND 2147483647),"
    " submitted_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),"
    " submission_id TEXT);"
    "CREATE INDEX scores_by_rank ON scores (score DESC, id ASC);"
    "CREATE UNIQUE INDEX scores_by_submission ON scores (submission_id);";
// In the older PostgreSQL layout ties rank by submitted_at and then id.
const char *const postgres_schema_before =
    "CREATE TABLE scores (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL,"
    " score INTEGER NOT NULL CHECK (score >= 0),"
    " submitted_at TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    " submission_id VARCHAR(32) CONSTRAINT scores_submission_unique UNIQUE);"
    "CREATE INDEX scores_by_rank ON scores (score DESC, submitted_at, id);";

TEST_F(VerifiedRounds, ADatabaseFromBeforeKeepsItsEntriesAsUnverified) {
    // SQLite gets WAL journaling as the old server set it, then the old tables.
    if (database.kind() == StoreKind::sqlite)
        database.run(std::string("PRAGMA journal_mode=WAL;") + sqlite_schema_before);
    else
        database.run(postgres_schema_before);
    // One entry with a submission id, one with an empty name and a tie at 40, all with no public
    // id, round or log.
    database.run("INSERT INTO scores (name, score, submission_id) VALUES ('Old', 50, '" + id_of(1) +
                 "'), ('', 40, NULL), ('Tie', 40, NULL)");

    ChildServer server(database.location(), dir.file("server.log"));
    auto client = server.client();
    json board = board_of(client);
    ASSERT_EQ(board.size(), 3u);
    std::set<std::string> ids;
    std::vector<std::string> names;
    for (const json &entry : board) {
        EXPECT_EQ(entry["verified"], false);
        EXPECT_TRUE(lowercase_hex(entry["id"], 16)) << entry;
        ids.insert(entry["id"].get<std::string>());
        names.push_back(entry["name"].get<std::string>() + " " + entry["score"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 3u);
    // Highest first, ties at 40 in insertion order; the empty name is shown as "Anonymous".
    EXPECT_EQ(names, (std::vector<std::string>{"Old 50", "Anonymous 40", "Tie 40"}));
    // Old ids still hold; new entries of both kinds go in beside the old ones.
    check_status(post_form(client, send_score, "name=Old&score=50&id=" + id_of(1)), 200);
    check_status(post_form(client, send_score, "name=Eve&score=50&id=" + id_of(1)), 409);
    Honest h = honest(client, 2);
    check_status(post_form(client, send_score, h.submission.body()), 200);
    check_status(post_form(client, send_score, "name=New&score=1"), 200);
    // Three old rows, one verified and one plain.
    EXPECT_EQ(stored(), 5);
    // And it opens again as it is.
    server.stop_politely();
    // Restarted on the updated database, the server opens it as it now stands with all five
    // entries.
    ChildServer again(database.location(), dir.file("again.log"));
    auto second = again.client();
    EXPECT_EQ(board_of(second).size(), 5u);
}

} // namespace

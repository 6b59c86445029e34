// Tickets for verified rounds against servers on 127.0.0.1: what the game
// asks, how strictly it reads the answer, when it does not ask at all, and
// the submission of a verified round.
#include <chrono>
#include <gtest/gtest.h>
#include <optional>

#include "local_servers.h"
#include "network.h"
#include "probe_runner.h"
#include "reachability.h"
#include "server_address.h"
#include "ticket_server.h"

namespace {
const char *const good_round = "0123456789abcdef0123456789abcdef";
}

TEST(NewRound, IsAnEmptyFormPost) {
    TicketServer server(200, ticket_json(good_round, "42", "1"));
    CapturedStdout out;
    const std::optional<RoundTicket> ticket = ask_new_round(1);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->round, good_round);
    EXPECT_EQ(ticket->seed, 42u);
    EXPECT_EQ(out.text(), "");
    const httplib::Request seen = server.last("/games/glorbix/new_round.php");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.get_header_value("Content-Length"), "0");
    EXPECT_EQ(server.tickets_asked(), 1);
}

// ---- the answer, read strictly -----------------------------------------------------

struct TicketCase {
    const char *what;
    int status;
    std::string body;
    std::optional<std::uint32_t> seed; // none: the round is not verified
    std::string printed;
};

void PrintTo(const TicketCase &c, std::ostream *out) {
    *out << c.what;
}

class TicketAnswer : public testing::TestWithParam<TicketCase> {};

TEST_P(TicketAnswer, GivesATicketOnlyForOneOfThisGame) {
    const TicketCase &c = GetParam();
    TicketServer server(c.status, c.body);
    CapturedStdout out;
    const std::optional<RoundTicket> ticket = ask_new_round(1);
    EXPECT_EQ(out.text(), c.printed);
    ASSERT_EQ(ticket.has_value(), c.seed.has_value());
    if (ticket) {
        EXPECT_EQ(ticket->seed, *c.seed);
        EXPECT_EQ(ticket->round, good_round);
        EXPECT_EQ(ticket->rules, 1);
    }
}

const std::string unreadable = "Failed to read the round ticket! The round is not verified.\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, TicketAnswer,
    testing::Values(
        TicketCase{"the largest seed", 200, ticket_json(good_round, "4294967295", "1"), 4294967295u,
                   ""},
        TicketCase{"seed 0", 200, ticket_json(good_round, "0", "1"), 0u, ""},
        TicketCase{"further members and another order", 200,
                   R"( {"rules":"1","issued":"now","seed":"7","round":")" +
                       std::string(good_round) + R"(","extra":[1,{}]} )",
                   7u, ""},
        // A server without tickets plays as before: no line either.
        TicketCase{"404", 404, "Not found", std::nullopt, ""},
        TicketCase{"500", 500, ticket_json(good_round, "1", "1"), std::nullopt,
                   "Error 500! Could not connect to the interwebs!\n"},
        TicketCase{"429", 429, "", std::nullopt,
                   "Error 429! Could not connect to the interwebs!\n"},
        TicketCase{"another rules version", 200, ticket_json(good_round, "1", "2"), std::nullopt,
                   "The round ticket is for rules 2, not 1! The round is not verified.\n"},
        TicketCase{"not JSON", 200, "round=1", std::nullopt, unreadable},
        TicketCase{"empty", 200, "", std::nullopt, unreadable},
        TicketCase{"an array", 200, "[" + ticket_json(good_round, "1", "1") + "]", std::nullopt,
                   unreadable},
        TicketCase{"JSON and then more", 200, ticket_json(good_round, "1", "1") + "x", std::nullopt,
                   unreadable},
        TicketCase{"a zero byte and then more", 200,
                   ticket_json(good_round, "1", "1") + std::string(1, '\0') + "x", std::nullopt,
                   unreadable},
        TicketCase{"seed as a number", 200,
                   R"({"round":")" + std::string(good_round) + R"(","seed":7,"rules":"1"})",
                   std::nullopt, unreadable},
        TicketCase{"rules as a number", 200,
                   R"({"round":")" + std::string(good_round) + R"(","seed":"7","rules":1})",
                   std::nullopt, unreadable},
        TicketCase{"no rules", 200, R"({"round":")" + std::string(good_round) + R"(","seed":"7"})",
                   std::nullopt, unreadable},
        TicketCase{"no round", 200, R"({"seed":"7","rules":"1"})", std::nullopt, unreadable},
        TicketCase{"seed past 32 bits", 200, ticket_json(good_round, "4294967296", "1"),
                   std::nullopt, unreadable},
        TicketCase{"negative seed", 200, ticket_json(good_round, "-1", "1"), std::nullopt,
                   unreadable},
        TicketCase{"seed with a leading zero", 200, ticket_json(good_round, "07", "1"),
                   std::nullopt, unreadable},
        TicketCase{"seed with a space", 200, ticket_json(good_round, " 7", "1"), std::nullopt,
                   unreadable},
        TicketCase{"empty seed", 200, ticket_json(good_round, "", "1"), std::nullopt, unreadable},
        TicketCase{"upper-case round", 200,
                   ticket_json("0123456789ABCDEF0123456789ABCDEF", "1", "1"), std::nullopt,
                   unreadable},
        TicketCase{"round of 31 digits", 200,
                   ticket_json(std::string(good_round).substr(1), "1", "1"), std::nullopt,
                   unreadable},
        TicketCase{"round of 33 digits", 200, ticket_json(std::string(good_round) + "0", "1", "1"),
                   std::nullopt, unreadable},
        TicketCase{"round of another letter", 200,
                   ticket_json("g123456789abcdef0123456789abcdef", "1", "1"), std::nullopt,
                   unreadable},
        // U+0161 narrowed to a byte would be 'a'.
        TicketCase{"round with a character beyond ASCII", 200,
                   ticket_json("\\u0161123456789abcdef0123456789abcdef", "1", "1"), std::nullopt,
                   unreadable}),
    [](const testing::TestParamInfo<TicketCase> &info) {
        std::string name;
        for (char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// ---- not asking while the server is out of reach --------------------------------------

namespace {

std::chrono::steady_clock::time_point test_now;

std::chrono::steady_clock::time_point read_test_clock() {
    return test_now;
}

class OutOfReach : public testing::Test {
  protected:
    void SetUp() override {
        test_now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
        set_reachability_clock(read_test_clock);
    }
    void TearDown() override { set_reachability_clock(nullptr); }

    static void let_pass(std::chrono::seconds time) { test_now += time; }

    // Asks for a ticket; what it printed, which is a line whenever an
    // exchange was made with a server out of reach.
    static std::string ask_and_tell() {
        CapturedStdout out;
        EXPECT_FALSE(ask_new_round(1));
        return out.text();
    }
};

const std::string line_1000 = "Error 1000! Could not connect to the interwebs!\n";
const std::string line_1001 = "Error 1001! Could not connect to the interwebs!\n";

} // namespace

// Nothing listens, then a silent server: the ticket is not asked for again
// for a minute, and is once the minute is over.
TEST_F(OutOfReach, NoTicketIsAskedForWithinAMinute) {
    point_client_at(unused_port());
    EXPECT_TRUE(may_ask_for_round_ticket());
    EXPECT_EQ(ask_and_tell(), line_1001);
    let_pass(std::chrono::seconds(59));
    EXPECT_FALSE(may_ask_for_round_ticket());
    EXPECT_EQ(ask_and_tell(), ""); // no exchange
    let_pass(std::chrono::seconds(1));
    EXPECT_TRUE(may_ask_for_round_ticket());
    EXPECT_EQ(ask_and_tell(), line_1001);

    RawTcpServer silent(RawTcpServer::silent);
    point_client_at(silent.port(), 0.3);
    EXPECT_EQ(ask_and_tell(), line_1000);
    let_pass(std::chrono::seconds(30));
    EXPECT_EQ(ask_and_tell(), ""); // no exchange, so no wait for the time limit
}

// Any exchange that cannot reach the server holds the tickets back (the
// question after a hit, say); any answer from it lets them be asked again.
TEST_F(OutOfReach, EveryExchangeTellsWhetherTheServerIsThere) {
    TicketServer server(200, ticket_json(good_round, "9", "1"), 0.5);
    server.delay_is_highscore(std::chrono::milliseconds(1500));
    {
        CapturedStdout out;
        EXPECT_FALSE(is_highscore(5)); // cut off by the limit of 0.5 s
        EXPECT_EQ(out.text(), line_1000);
    }
    EXPECT_FALSE(may_ask_for_round_ticket());
    EXPECT_FALSE(ask_new_round(1));
    EXPECT_EQ(server.tickets_asked(), 0);

    EXPECT_EQ(get_scores().size(), 0u); // answered
    const std::optional<RoundTicket> ticket = ask_new_round(1);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->seed, 9u);
    EXPECT_EQ(server.tickets_asked(), 1);

    // A server answering with an error is there: it is asked at every round.
    TicketServer failing(503, "");
    for (int round = 0; round < 2; ++round) {
        CapturedStdout out;
        EXPECT_FALSE(ask_new_round(1));
    }
    EXPECT_EQ(failing.tickets_asked(), 2);
}

// In a process of its own, on the real clock: a silent server costs the
// first ask one time limit, and the next makes no exchange (no second line).
TEST(NewRoundProbe, ASilentServerIsWaitedForOnce) {
    RawTcpServer silent(RawTcpServer::silent);
    const ProbeRun run =
        run_probe({"new_round", "new_round"},
                  {{"GLORBIX_SERVER", "http://127.0.0.1:" + std::to_string(silent.port())},
                   {"GLORBIX_TIMEOUT", "1"}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "Error 1000! Could not connect to the interwebs!\n");
    ASSERT_EQ(run.exchanges.size(), 2u);
    EXPECT_EQ(run.exchanges[0].result, "none");
    EXPECT_EQ(run.exchanges[1].result, "none");
    EXPECT_LT(run.exchanges[0].seconds, 2.0) << "more than one limit of 1 s";
}

// ---- the submission of a verified round ----------------------------------------------

TEST(VerifiedSubmission, CarriesTheRoundAndTheLogAfterTheId) {
    TicketServer server(200, "");
    CapturedStdout out;
    const std::string log = "AQMS"; // version 1, 3 frames, right from frame 2
    EXPECT_EQ(send_score("Ann Lee", 12, VerifiedRound{good_round, log}), fate::saved);
    const httplib::Request seen = server.last("/games/glorbix/send_score.php");
    const std::string id = seen.get_param_value("id");
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(seen.body, "name=Ann+Lee&score=12&id=" + id + "&round=" + good_round + "&log=" + log);
    EXPECT_EQ(seen.get_param_value("round"), good_round);
    EXPECT_EQ(seen.get_param_value("log"), log);

    // Without a verified round, the body is what it always was.
    send_score("Ann Lee", 12);
    EXPECT_EQ(server.last("/games/glorbix/send_score.php").body,
              "name=Ann+Lee&score=12&id=" +
                  server.last("/games/glorbix/send_score.php").get_param_value("id"));
}

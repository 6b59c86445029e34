// The three endpoints through a real HTTP client against the real server.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server_harness.h"
#include "text_conversion.h"

namespace {

const char *const is_highscore = "/games/glorbix/is_highscore.php";
const char *const send_score = "/games/glorbix/send_score.php";
const char *const get_scores = "/games/glorbix/get_scores.php";

// Declaration order matters here: members are built top to bottom, so the database must exist
// before the server reads its location, and the server must be listening before the client is
// taken from it. Each test gets a fresh database and server.
class Endpoints : public ::testing::Test {
  protected:
    TestDatabase database;
    InProcessServer server{database.location(), 3}; // a board of three keeps the cases short
    httplib::Client client = server.client();

    // The name is form-encoded so that "&", "=", "+" and "%" in it reach the server as text and
    // not as form syntax. The answer's status is then checked against 200.
    void submit(const std::string &name, int score) {
        check_status(post_form(client, send_score,
                               "name=" + form_encode(name) + "&score=" + std::to_string(score)),
                     200);
    }
    // Returns the body ("true" or "false") only on a 200, and "error" otherwise, so a refused
    // request can never be mistaken for either answer.
    std::string qualifies(const std::string &score) {
        auto res = post_form(client, is_highscore, "score=" + score);
        return res && res->status == 200 ? res->body : "error";
    }
    // With no answer at all, this records a failure but does not end the test; the empty list it
    // returns then fails the comparison that follows. parse_board decodes the JSON board into
    // rows.
    std::vector<Row> board() {
        auto res = client.Get(get_scores);
        if (!res) {
            ADD_FAILURE() << "no answer: " << httplib::to_string(res.error());
            return {};
        }
        EXPECT_EQ(res->status, 200);
        return parse_board(res->body);
    }
};

// With nothing on the board, the only score that fails to qualify is 0: 1 is "true" and 0 is
// "false".
TEST_F(Endpoints, EmptyBoardIsAnEmptyListAndEveryPositiveScoreQualifies) {
    auto res = client.Get(get_scores);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"scores":[]})");
    EXPECT_EQ(qualifies("1"), "true");
    EXPECT_EQ(qualifies("0"), "false");
}

// With a board of three, Ann 120 leads, and the 95s keep the order they arrived in (Bob, then
// Cid). Dee is a fourth 95 and comes last, so she is stored but falls off the board.
TEST_F(Endpoints, BoardIsBestFirstTiesByEarlierSubmissionAndCutToItsSize) {
    submit("Bob", 95);
    submit("Ann", 120);
    submit("Cid", 95);
    submit("Dee", 95); // ties with the last entry: stored, but off the board
    auto res = client.Get(get_scores);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // Each entry's public id is drawn at random: 16 lowercase hex digits.
    std::string body = res->body;
    // Each id value is checked to be 16 characters long, then replaced with "?" so the rest of the
    // body can be compared exactly; the "+= 6" skips the six characters of "id":".
    for (std::size_t at = 0; (at = body.find("\"id\":\"", at)) != std::string::npos;) {
        at += 6;
        std::size_t end = body.find('"', at);
        EXPECT_EQ(end - at, 16u) << body;
        body.replace(at, end - at, "?");
    }
    EXPECT_EQ(body, R"({"scores":[{"id":"?","name":"Ann","score":"120","verified":false},)"
                    R"({"id":"?","name":"Bob","score":"95","verified":false},)"
                    R"({"id":"?","name":"Cid","score":"95","verified":false}]})");
    // Four rows are stored even though only three are listed; cutting the board to its size does
    // not delete anything.
    EXPECT_EQ(database.rows().size(), 4u);

    // Full board: only a score above the last entry qualifies.
    EXPECT_EQ(qualifies("95"), "false");
    // 96 beats the last entry, 95. Eve then takes second place and pushes out Cid, the later of
    // the two 95s, while Bob keeps his place because he came earlier.
    EXPECT_EQ(qualifies("96"), "true");
    submit("Eve", 96);
    EXPECT_EQ(board(), (std::vector<Row>{{"Ann", 120}, {"Eve", 96}, {"Bob", 95}}));
}

// 2147483647 is the largest 32-bit signed value; one more is refused in BadScores, and 0 is the
// lowest score accepted.
TEST_F(Endpoints, ScoresAtTheEndsOfTheRangeAreAccepted) {
    submit("Max", 2147483647);
    submit("Zero", 0);
    EXPECT_EQ(qualifies("2147483647"), "true");
    EXPECT_EQ(board(), (std::vector<Row>{{"Max", 2147483647}, {"Zero", 0}}));
}

// The database keeps the empty name as it is; "Anonymous" is used only when the board is listed.
TEST_F(Endpoints, EmptyNameIsStoredEmptyAndListedAsAnonymous) {
    ASSERT_NO_FATAL_FAILURE(check_status(post_form(client, send_score, "name=&score=7"), 200));
    EXPECT_EQ(board(), (std::vector<Row>{{"Anonymous", 7}}));
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"", 7}}));
}

// The scores run from 100 down to 93 in list order, so the best three on the board are the first
// three names.
TEST_F(Endpoints, NamesWithMetacharactersAreStoredAndReturnedVerbatim) {
    const std::vector<std::string> names = {
        "x'); DROP TABLE x;--",      "Robert'--",    "\"q\" \\ / {}[]:,", "a&b=c+d%20e",
        "tab\tnl\ncr\r\x01\x1f\x7f", "</script><b>", "  spaces  ",        "%s%n\\u0000",
    };
    for (std::size_t i = 0; i < names.size(); ++i)
        submit(names[i], 100 - static_cast<int>(i));
    std::vector<Row> expected;
    for (std::size_t i = 0; i < names.size(); ++i)
        expected.push_back({names[i], 100 - static_cast<int>(i)});
    EXPECT_EQ(database.rows(), expected);

    // The board holds the best three, decoded from the JSON text.
    expected.resize(3);
    EXPECT_EQ(board(), expected);
}

// The id may come before, between or after the other fields. Sending Ann's id a second time still
// gets a 200 but stores nothing new, so there are two rows and not three.
TEST_F(Endpoints, ASubmissionMayCarryAnIdInAnyPlaceOfTheFormAndASecondSendingIsStoredOnce) {
    const std::string ann = "0123456789abcdef0123456789abcdef";
    const std::string bob = "fedcba9876543210fedcba9876543210";
    ASSERT_NO_FATAL_FAILURE(
        check_status(post_form(client, send_score, "name=Ann&score=5&id=" + ann), 200));
    ASSERT_NO_FATAL_FAILURE(
        check_status(post_form(client, send_score, "id=" + bob + "&score=6&name=Bob"), 200));
    // Ann's game did not get the answer and sends the score again.
    ASSERT_NO_FATAL_FAILURE(
        check_status(post_form(client, send_score, "name=Ann&score=5&id=" + ann), 200));
    EXPECT_EQ(board(), (std::vector<Row>{{"Bob", 6}, {"Ann", 5}}));
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"Ann", 5}, {"Bob", 6}}));
}

// A HEAD request reports the Content-Length of the body a GET would return. Any 16-digit id gives
// the same length, so the sample id here only supplies the size. No body is sent.
TEST_F(Endpoints, HeadOfTheBoardAndHealth) {
    submit("Ann", 5);
    auto head = client.Head(get_scores);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"),
              std::to_string(std::string(R"({"scores":[{"id":"0123456789abcdef","name":"Ann",)"
                                         R"("score":"5","verified":false}]})")
                                 .size()));
    EXPECT_TRUE(head->body.empty());

    auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok\n");
}

// In a form body "+" decodes to a space, so "Ann+Lee" is stored as "Ann Lee".
TEST_F(Endpoints, PlusInTheFormBodyIsASpace) {
    ASSERT_NO_FATAL_FAILURE(
        check_status(post_form(client, send_score, "name=Ann+Lee&score=5"), 200));
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"Ann Lee", 5}}));
}

// A single request the server must refuse. The reason only has to appear somewhere in the answer's
// body.
struct Refusal {
    const char *method;
    const char *path;
    std::string body;
    int status;
    const char *reason; // part of the one-line answer
};

// A long body is cut short; its size keeps the names of the cases (and of
// their ctest tests) apart.
void PrintTo(const Refusal &r, std::ostream *out) {
    *out << r.method << " " << r.path << " " << r.body.substr(0, 32);
    if (r.body.size() > 32)
        *out << "... (" << r.body.size() << " bytes)";
    *out << " -> " << r.status;
}

// Derives from Endpoints, so each case gets its own empty database, a board of three, and the same
// helpers.
class Refusals : public Endpoints, public ::testing::WithParamInterface<Refusal> {};

// The request is built by hand so that any method and any raw body can be sent. The form
// Content-Type is set only when there is a body.
TEST_P(Refusals, AreAnsweredWithAOneLineReasonAndStoreNothing) {
    const Refusal &r = GetParam();
    httplib::Request req;
    req.method = r.method;
    req.path = r.path;
    req.body = r.body;
    if (!r.body.empty())
        req.set_header("Content-Type", "application/x-www-form-urlencoded");
    auto res = client.send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status);
    EXPECT_NE(res->body.find(r.reason), std::string::npos) << res->body;
    ASSERT_FALSE(res->body.empty());
    // Holds only when the first newline is the last character, so the reason is exactly one line
    // ending in a newline.
    EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << "one line: " << res->body;
    // A 405 must also carry an Allow header naming the accepted method.
    if (r.status == 405) {
        EXPECT_FALSE(res->get_header_value("Allow").empty());
    }
    EXPECT_TRUE(database.rows().empty());
    EXPECT_EQ(board(), std::vector<Row>{});
}

// "name=x&score=1&" is 15 bytes, so this body is 2015 bytes, well over the 1024-byte limit, and
// gets a 413.
const std::string long_body = "name=x&score=1&" + std::string(2000, 'a');

// A score must be plain decimal digits within 0 to 2147483647. "score=+3" decodes to a space
// followed by 3, and "%2B3" decodes to "+3"; both are refused, as are fractions, hex, trailing
// letters and overflow.
INSTANTIATE_TEST_SUITE_P(
    BadScores, Refusals,
    ::testing::Values(Refusal{"POST", is_highscore, "", 400, "missing form field score"},
                      Refusal{"POST", is_highscore, "score=", 400, "score must be"},
                      Refusal{"POST", is_highscore, "score=-1", 400, "score must be"},
                      Refusal{"POST", is_highscore, "score=%2B3", 400, "score must be"},
                      Refusal{"POST", is_highscore, "score=+3", 400, "score must be"},
                      Refusal{"POST", is_highscore, "score=1.5", 400, "score must be"},
                      Refusal{"POST", is_highscore, "score=12abc", 400, "score must be"},
                      Refusal{"POST", is_highscore, "score=2147483648", 400, "score must be"},
                      Refusal{"POST", is_highscore, "score=99999999999999999999", 400,
                              "score must be"},
                      Refusal{"POST", send_score, "name=Ann&score=-5", 400, "score must be"},
                      Refusal{"POST", send_score, "name=Ann&score=0x10", 400, "score must be"}));

// A field given twice, a field the form does not expect, a cut-off escape ("%4") and one that is
// not hex ("%zz") are each refused before anything is stored.
INSTANTIATE_TEST_SUITE_P(
    BadForms, Refusals,
    ::testing::Values(Refusal{"POST", send_score, "score=5", 400, "missing form field name"},
                      Refusal{"POST", send_score, "name=Ann", 400, "missing form field score"},
                      Refusal{"POST", send_score, "name=A&name=B&score=1", 400, "given twice"},
                      Refusal{"POST", is_highscore, "score=1&score=2", 400, "given twice"},
                      Refusal{"POST", send_score, "name=A&score=1&admin=1", 400, "unexpected"},
                      Refusal{"POST", send_score, "name=%4&score=1", 400, "percent escape"},
                      Refusal{"POST", send_score, "name=%zz&score=1", 400, "percent escape"},
                      Refusal{"POST", send_score, long_body, 413, "larger than 1024"}));

const std::string an_id = "0123456789abcdef0123456789abcdef";

// An id must be exactly 32 lowercase hex digits. Empty, uppercase, 31 digits, 33 digits, and 32
// digits ending in "g" are all refused. is_highscore takes no id at all.
INSTANTIATE_TEST_SUITE_P(
    BadIds, Refusals,
    ::testing::Values(
        Refusal{"POST", send_score, "name=A&score=1&id=", 400, "id must be"},
        Refusal{"POST", send_score, "name=A&score=1&id=0123456789ABCDEF0123456789ABCDEF", 400,
                "id must be"},
        Refusal{"POST", send_score, "name=A&score=1&id=" + an_id.substr(1), 400, "id must be"},
        Refusal{"POST", send_score, "name=A&score=1&id=" + an_id + "0", 400, "id must be"},
        Refusal{"POST", send_score, "name=A&score=1&id=" + an_id.substr(1) + "g", 400,
                "id must be"},
        Refusal{"POST", send_score, "name=A&score=1&id=" + an_id + "&id=" + an_id, 400,
                "given twice"},
        Refusal{"POST", is_highscore, "score=1&id=" + an_id, 400, "unexpected"}));

// A name may have at most 20 characters (21 is refused), each with a code from 1 to 127. A NUL
// byte, the UTF-8 bytes of "é", and 0xFF are refused.
INSTANTIATE_TEST_SUITE_P(
    BadNames, Refusals,
    ::testing::Values(Refusal{"POST", send_score, "name=" + std::string(21, 'n') + "&score=1", 400,
                              "longer"},
                      Refusal{"POST", send_score, "name=nul%00byte&score=1", 400, "codes 1 to 127"},
                      Refusal{"POST", send_score, "name=%C3%A9&score=1", 400, "codes 1 to 127"},
                      Refusal{"POST", send_score, "name=%FF&score=1", 400, "codes 1 to 127"}));

// Paths match exactly and are case-sensitive. A known path used with the wrong method gets a 405
// that names the method to use; /healthz answers only GET.
INSTANTIATE_TEST_SUITE_P(
    PathsAndMethods, Refusals,
    ::testing::Values(Refusal{"GET", "/", "", 404, "not found"},
                      Refusal{"GET", "/games/glorbix/get_scores.php/x", "", 404, "not found"},
                      Refusal{"POST", "/games/glorbix/other.php", "score=1", 404, "not found"},
                      Refusal{"GET", "/games/glorbix/GET_SCORES.PHP", "", 404, "not found"},
                      Refusal{"GET", is_highscore, "", 405, "use POST"},
                      Refusal{"GET", send_score, "", 405, "use POST"},
                      Refusal{"PUT", send_score, "name=A&score=1", 405, "use POST"},
                      Refusal{"POST", get_scores, "", 405, "use GET"},
                      Refusal{"DELETE", get_scores, "", 405, "use GET"},
                      Refusal{"OPTIONS", get_scores, "", 405, "use GET"},
                      Refusal{"POST", "/healthz", "", 405, "use GET"}));

// Connections to the server on 127.0.0.1 that are opened and then say nothing.
class SilentConnections {
  public:
    // Stops at the first socket or connect that fails, so count() may end up below `count`; the
    // test checks that every connection was made.
    SilentConnections(int port, int count) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            int sock = socket(AF_INET, SOCK_STREAM, 0);
            if (sock < 0)
                break;
            if (connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                close(sock);
                break;
            }
            sockets_.push_back(sock);
        }
    }
    ~SilentConnections() {
        for (int sock : sockets_)
            close(sock);
    }
    // Copying is deleted so that each descriptor is closed only once, by the destructor.
    SilentConnections(const SilentConnections &) = delete;
    SilentConnections &operator=(const SilentConnections &) = delete;
    int count() const { return static_cast<int>(sockets_.size()); }

  private:
    std::vector<int> sockets_;
};

struct Crowd {
    int io_threads; // of the server
    int silent;     // connections opened before the client's
};

void PrintTo(const Crowd &c, std::ostream *out) {
    *out << c.silent << " silent connections, " << c.io_threads << " I/O threads";
}

class IdleConnections : public ::testing::TestWithParam<Crowd> {};

// The answer must come within the client's read timeout, well under the time
// the server gives a silent connection before it lets it go.
TEST_P(IdleConnections, DoNotKeepTheBoardFromAnotherClient) {
    const Crowd &crowd = GetParam();
    TestDatabase database;
    scoreserver::Settings settings = test_settings(database.location());
    settings.io_threads = crowd.io_threads;
    InProcessServer server(settings);
    SilentConnections silent(server.port(), crowd.silent); // closed before the server stops
    ASSERT_EQ(silent.count(), crowd.silent);
    httplib::Client client = server.client();
    // Three seconds, well under the time the server gives a silent connection before it lets it
    // go, so an answer has to come while the silent connections are still open.
    client.set_read_timeout(3);
    auto res = client.Get(get_scores);
    ASSERT_TRUE(res) << "no answer: " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"scores":[]})");
}

INSTANTIATE_TEST_SUITE_P(Crowds, IdleConnections,
                         ::testing::Values(
                             // The default threads, and one thread alone, each with as many silent
                             // connections from this address as it lets in beside the client's.
                             Crowd{scoreserver::Settings().io_threads,
                                   scoreserver::Settings().max_connections_per_address - 1},
                             Crowd{1, scoreserver::Settings().max_connections_per_address - 1}));

} // namespace

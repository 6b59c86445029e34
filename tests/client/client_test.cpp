// The high-score client against real servers on 127.0.0.1.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "http_exchange.h"
#include "local_servers.h"
#include "network.h"
#include "server_address.h"

namespace {

// The exact line the client prints on stdout for a 404 answer. Several cases expect it verbatim,
// so any change to the client's wording must be made here too.
const char *const connection_error_404 = "Error 404! Could not connect to the interwebs!\n";

// What the test server saw of the last request.
struct SeenRequest {
    // The HTTP method as the server read it: POST for is_highscore and send_score, GET for
    // get_scores and replay.
    std::string method;
    std::string path;
    std::string body;
    std::string content_type;
    // The name parameter, which may be empty. has_name tells an empty name apart from no name at
    // all, as the "empty" NameCase needs.
    std::string name;
    std::string score;
    // The id parameter. For send_score it is the submission's id, checked as 32 lowercase hex
    // digits. For replay it is the entry's public id.
    std::string id;
    bool has_name = false;
    // The request's HTTP version, expected to be "HTTP/1.1".
    std::string version;
    std::string host;
};

// A Hall of Fame server that answers every exchange with `status` and `body`
// and remembers the request.
class ScriptedServer {
  public:
    // Members are initialised in declaration order, and server_ is declared last. It is therefore
    // built after, and destroyed before, the status_, body_, mutex_ and seen_ that its handler
    // reads.
    ScriptedServer(int status, std::string body)
        : status_(status), body_(std::move(body)), server_([this](httplib::Server &routes) {
              // One handler serves all four routes, so every exchange gets the same status and
              // body. Tests choose the status and body per case.
              auto handler = [this](const httplib::Request &request, httplib::Response &response) {
                  remember(request);
                  response.status = status_;
                  response.set_content(body_, "text/plain");
                  // A 3xx answer points back at the path it came from. A client that followed
                  // redirects would ask again and again, and requests() would count more than one.
                  if (status_ / 100 == 3) // back to the same place: a loop if followed
                      response.set_header("Location", request.path);
              };
              // is_highscore and send_score are registered for POST only, and get_scores and
              // replay for GET only. A client using the wrong method does not reach this handler.
              routes.Post("/games/glorbix/is_highscore.php", handler);
              routes.Post("/games/glorbix/send_score.php", handler);
              routes.Get("/games/glorbix/get_scores.php", handler);
              routes.Get("/games/glorbix/replay.php", handler);
          }) {
        // The client is pointed at this server as soon as it exists, so each test only has to
        // construct one.
        point_client_at(server_.port());
    }

    int port() const { return server_.port(); }
    // Returns a copy taken under the lock, because the handler may write seen_ from the server's
    // thread while the test reads it.
    SeenRequest seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Counts every request, not just the last. Tests use it to check that a failing status or a
    // redirect led to exactly one request.
    int requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    // Each request overwrites seen_ completely, so seen() always describes the most recent request
    // only.
    void remember(const httplib::Request &request) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_;
        seen_.method = request.method;
        seen_.path = request.path;
        seen_.body = request.body;
        seen_.content_type = request.get_header_value("Content-Type");
        seen_.has_name = request.has_param("name");
        seen_.name = request.get_param_value("name");
        seen_.score = request.get_param_value("score");
        seen_.id = request.get_param_value("id");
        seen_.version = request.version;
        seen_.host = request.get_header_value("Host");
    }

    int status_;
    std::string body_;
    std::mutex mutex_;
    SeenRequest seen_;
    int requests_ = 0;
    LocalHttpServer server_;
};

// Seconds since `start` on the steady clock, as a fraction. The time-limit tests compare it with
// their bounds.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// INT_MIN is included because its magnitude has no positive int, so it cannot be written by
// negating first.
TEST(Itos, WritesPlainDecimalText) {
    EXPECT_EQ(itos(0), "0");
    EXPECT_EQ(itos(120), "120");
    EXPECT_EQ(itos(-42), "-42");
    EXPECT_EQ(itos(INT_MIN), "-2147483648");
}

// Only the surrounding quotes are dropped; the space inside is kept. A lone quote, or no text at
// all, gives an empty string. The last case shows that a wide character is narrowed to its low
// byte: 0x141 gives 0x41.
TEST(Wstos, DropsTheQuotesAndNarrows) {
    EXPECT_EQ(wstos(L"\"Ann \""), "Ann ");
    EXPECT_EQ(wstos(L"\""), "");
    EXPECT_EQ(wstos(L""), "");
    EXPECT_EQ(wstos(std::wstring(L"\"") + wchar_t(0x141) + L"\""), "A");
}

// ---- is_highscore -------------------------------------------------------

struct HighScoreCase {
    // The status and body the server answers with, whether is_highscore returns true, and the
    // exact stdout the client should print.
    int status;
    const char *body;
    bool qualifies;
    const char *printed;
};

// Lets gtest print a case as its status and body when it fails, instead of as raw bytes.
void PrintTo(const HighScoreCase &c, std::ostream *out) {
    *out << c.status << " \"" << c.body << "\"";
}

class IsHighscore : public testing::TestWithParam<HighScoreCase> {};

// The score is negative so the check also covers the sign in the body "score=-7". The Host header
// must carry the port the server was actually given.
TEST_P(IsHighscore, ReadsTheAnswer) {
    const HighScoreCase &c = GetParam();
    ScriptedServer server(c.status, c.body);
    CapturedStdout out;
    EXPECT_EQ(is_highscore(-7), c.qualifies);
    EXPECT_EQ(out.text(), c.printed);
    const SeenRequest seen = server.seen();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/games/glorbix/is_highscore.php");
    EXPECT_EQ(seen.body, "score=-7");
    EXPECT_EQ(seen.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.version, "HTTP/1.1");
    EXPECT_EQ(seen.host, "127.0.0.1:" + std::to_string(server.port()));
}

// These cases fix how the answer is read. A 200 body containing "true" anywhere qualifies, so
// "untrue" does. The match is case-sensitive, so "TRUE" and "tru e" do not. Any status other than
// 200, even 201, prints its error line and does not qualify.
INSTANTIATE_TEST_SUITE_P(
    Answers, IsHighscore,
    testing::Values(
        HighScoreCase{200, "true", true, ""}, HighScoreCase{200, "false", false, ""},
        HighScoreCase{200, "", false, ""}, HighScoreCase{200, "untrue", true, ""},
        HighScoreCase{200, "TRUE", false, ""}, HighScoreCase{200, "tru e", false, ""},
        HighScoreCase{404, "true", false, connection_error_404},
        HighScoreCase{201, "true", false, "Error 201! Could not connect to the interwebs!\n"},
        HighScoreCase{500, "", false, "Error 500! Could not connect to the interwebs!\n"}));

// ---- send_score ---------------------------------------------------------

struct NameCase {
    // Used as the test's name, because some player names hold bytes that a test name cannot.
    const char *label; // the test's name: some player names hold bytes a test name cannot
    const char *name;
};

void PrintTo(const NameCase &c, std::ostream *out) {
    *out << c.label;
}

class SendScoreName : public testing::TestWithParam<NameCase> {};

// The name must come out of the server's form parser byte for byte. The score must be "42", and
// the id must be 32 lowercase hex digits.
TEST_P(SendScoreName, ReachesAFormParserUnchanged) {
    ScriptedServer server(200, "ok");
    CapturedStdout out;
    send_score(GetParam().name, 42);
    EXPECT_EQ(out.text(), "Score of 42 submitted successfully!\n");
    const SeenRequest seen = server.seen();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/games/glorbix/send_score.php");
    EXPECT_EQ(seen.content_type, "application/x-www-form-urlencoded");
    EXPECT_TRUE(seen.has_name);
    EXPECT_EQ(seen.name, GetParam().name);
    EXPECT_EQ(seen.score, "42");
    EXPECT_EQ(seen.id.size(), 32u);
    EXPECT_EQ(seen.id.find_first_not_of("0123456789abcdef"), std::string::npos) << seen.id;
}

// Each name is a trap for a naive form encoder. "A&score=9" would add a field if '&' and '=' were
// not escaped. "%41" would change if it were decoded twice. '+' would turn into a space if not
// escaped. A line break could split the body.
INSTANTIATE_TEST_SUITE_P(
    Names, SendScoreName,
    testing::Values(NameCase{"plain", "Ann"}, NameCase{"space", "Ann Lee"},
                    NameCase{"ampersand_and_field", "A&score=9"}, NameCase{"equals", "x=y"},
                    NameCase{"plus", "1+1"}, NameCase{"percent", "100%"},
                    NameCase{"percent_escape", "%41"}, NameCase{"tab", "tab\there"},
                    NameCase{"empty", ""}, NameCase{"utf8", "Zo\xC3\xAB"},
                    NameCase{"line_break", "line\r\nbreak"}),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.label); });

// Traced through the expected body: letters, digits and * - . _ stay as they are; the space
// becomes '+'; '~' becomes %7E; '+' becomes %2B; '%' becomes %25; each byte of the two-byte
// character becomes its own %XX. The id comes last, with exactly 32 characters after "id=".
TEST(SendScore, EncodesTheFormLikeABrowser) {
    ScriptedServer server(200, "");
    CapturedStdout out;
    send_score("aZ09*-._ ~!&=+%\t/\xC3\xAB", -3);
    const std::string fields = "name=aZ09*-._+%7E%21%26%3D%2B%25%09%2F%C3%AB&score=-3&id=";
    const std::string body = server.seen().body;
    EXPECT_EQ(body.substr(0, fields.size()), fields);
    EXPECT_EQ(body.size(), fields.size() + 32);
}

// Two identical submissions are sent. Only the second is still in seen(), so it is compared with
// the id kept from the first.
TEST(SendScore, GivesEverySubmissionAnIdOfItsOwn) {
    ScriptedServer server(200, "");
    CapturedStdout out;
    send_score("Ann", 1);
    const std::string first = server.seen().id;
    send_score("Ann", 1);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(server.seen().id, first);
}

// A 404 prints the shared error line. Exactly one request arrives, so the client does not retry.
TEST(SendScore, ReportsAStatusOtherThan200) {
    ScriptedServer server(404, "");
    CapturedStdout out;
    send_score("Ann", 5);
    EXPECT_EQ(out.text(), connection_error_404);
    EXPECT_EQ(server.requests(), 1);
}

// ---- get_scores ---------------------------------------------------------

struct ScoresCase {
    // `what` names the case in gtest's output. `expected` is the list get_scores should return,
    // and `printed` is its expected stdout.
    const char *what;
    const char *body;
    std::vector<Score> expected;
    const char *printed;
};

void PrintTo(const ScoresCase &c, std::ostream *out) {
    *out << c.what;
}

// Score gets equality and printing here so that EXPECT_EQ can compare whole vectors of scores and
// show them when they differ.
bool operator==(const Score &a, const Score &b) {
    return a.name == b.name && a.amount == b.amount && a.replay_id == b.replay_id;
}

std::ostream &operator<<(std::ostream &out, const Score &s) {
    return out << "{\"" << s.name << "\", " << s.amount << ", \"" << s.replay_id << "\"}";
}

class GetScores : public testing::TestWithParam<ScoresCase> {};

TEST_P(GetScores, ReadsTheDocument) {
    const ScoresCase &c = GetParam();
    ScriptedServer server(200, c.body);
    CapturedStdout out;
    EXPECT_EQ(get_scores(), c.expected);
    EXPECT_EQ(out.text(), c.printed);
    EXPECT_EQ(server.seen().method, "GET");
    EXPECT_EQ(server.seen().path, "/games/glorbix/get_scores.php");
}

// Printed when the body is not valid JSON. A valid document of the wrong shape gives an empty list
// without this line.
const char *const failed_json = "Failed to parse JSON data!\n";

// These cases pin the parsing rules. Only object entries with a string name and a string or number
// score are kept; others are skipped silently. Score strings are read like atoi but saturate at
// INT_MAX and INT_MIN. Numbers are truncated toward zero and clamped, and 1e400 gives INT_MAX. An
// id is kept only when "verified" is boolean true and the id is a string of letters, digits, '-'
// and '_'. A lone surrogate escape is replaced by three fixed bytes.
INSTANTIATE_TEST_SUITE_P(
    Documents, GetScores,
    testing::Values(
        ScoresCase{"two entries in order",
                   R"({"scores":[{"name":"Ann","score":"120"},{"name":"Bob","score":"95"}]})",
                   {{"Ann", 120}, {"Bob", 95}},
                   ""},
        ScoresCase{"further members ignored",
                   R"({"rank":1,"scores":[{"score":"7","when":"now","name":"Cy"}]})",
                   {{"Cy", 7}},
                   ""},
        ScoresCase{"empty list", R"({"scores":[]})", {}, ""},
        ScoresCase{"empty object", "{}", {}, ""},
        ScoresCase{"top-level array", R"([{"name":"Ann","score":"1"}])", {}, ""},
        ScoresCase{"scores not an array", R"({"scores":{"name":"Ann","score":"1"}})", {}, ""},
        ScoresCase{"not JSON", "<html>oops</html>", {}, failed_json},
        ScoresCase{"empty body", "", {}, failed_json},
        ScoresCase{"truncated", R"({"scores":[{"name":"Ann","score":"1"})", {}, failed_json},
        ScoresCase{"malformed entries skipped",
                   R"({"scores":[{"name":"A","score":"1"},{"name":"NoScore"},1,"x",null,[],)"
                   R"({"score":"3"},{"name":"B","score":"2"}]})",
                   {{"A", 1}, {"B", 2}},
                   ""},
        ScoresCase{"names decoded",
                   R"({"scores":[{"name":"AC\/DC","score":"1"},{"name":"say \"hi\"","score":"2"},)"
                   R"({"name":"back\\slash\ttab","score":"3"}]})",
                   {{"AC/DC", 1}, {"say \"hi\"", 2}, {"back\\slash\ttab", 3}},
                   ""},
        ScoresCase{"names as UTF-8",
                   "{\"scores\":[{\"name\":\"Zo\\u00eb\",\"score\":\"1\"},"
                   "{\"name\":\"Zo\xC3\xAB\",\"score\":\"2\"},"
                   "{\"name\":\"\\ud83d\\ude00\",\"score\":\"3\"},"
                   "{\"name\":\"lone \\ud83d\",\"score\":\"4\"}]}",
                   {{"Zo\xC3\xAB", 1},
                    {"Zo\xC3\xAB", 2},
                    {"\xF0\x9F\x98\x80", 3},
                    {"lone \xEF\xBF\xBD", 4}},
                   ""},
        ScoresCase{"score strings read like atoi",
                   R"({"scores":[{"name":"a","score":"12abc"},{"name":"b","score":"abc"},)"
                   R"({"name":"c","score":" -7"},{"name":"d","score":"+5"},)"
                   R"({"name":"e","score":""}]})",
                   {{"a", 12}, {"b", 0}, {"c", -7}, {"d", 5}, {"e", 0}},
                   ""},
        ScoresCase{
            "score strings saturate",
            R"({"scores":[{"name":"a","score":"2147483647"},{"name":"b","score":"2147483648"},)"
            R"({"name":"c","score":"-2147483648"},{"name":"d","score":"-99999999999999"}]})",
            {{"a", INT_MAX}, {"b", INT_MAX}, {"c", INT_MIN}, {"d", INT_MIN}},
            ""},
        ScoresCase{
            "score numbers",
            R"({"scores":[{"name":"a","score":95},{"name":"b","score":95.9},)"
            R"({"name":"c","score":-3.5},{"name":"d","score":1e300},)"
            R"({"name":"e","score":-1e300},{"name":"f","score":1e400}]})",
            {{"a", 95}, {"b", 95}, {"c", -3}, {"d", INT_MAX}, {"e", INT_MIN}, {"f", INT_MAX}},
            ""},
        ScoresCase{
            "the rounds the server re-played carry their public ids",
            R"({"scores":[{"id":"00ff","name":"A","score":"5","verified":true},)"
            R"({"id":"a1","name":"B","score":"4","verified":false},)"
            R"({"name":"C","score":"3","verified":true},)"
            R"({"id":"a b","name":"D","score":"2","verified":true},)"
            R"({"id":"ab","name":"E","score":"1","verified":"true"},)"
            R"({"id":7,"name":"F","score":"1","verified":true},)"
            R"({"id":"Zz-_9","name":"G","score":"0","verified":true}]})",
            {{"A", 5, "00ff"}, {"B", 4}, {"C", 3}, {"D", 2}, {"E", 1}, {"F", 1}, {"G", 0, "Zz-_9"}},
            ""},
        ScoresCase{"values of other kinds skipped",
                   R"({"scores":[{"name":1,"score":"1"},{"name":"a","score":null},)"
                   R"({"name":null,"score":"1"},{"name":"b","score":true},)"
                   R"({"name":"c","score":[1]},{"name":["d"],"score":"1"},)"
                   R"({"name":"kept","score":"9"}]})",
                   {{"kept", 9}},
                   ""}));

// The list has 70000 entries, but only 65535 are kept. The last one kept has amount 65534, which
// shows the entries stay in order and the cut falls after index 65534.
TEST(GetScoresList, ReadsTheFirst65535Entries) {
    const int count = 70000;
    std::string body = "{\"scores\":[";
    for (int i = 0; i < count; ++i)
        body += (i ? ",{\"name\":\"n\",\"score\":\"" : "{\"name\":\"n\",\"score\":\"") +
                std::to_string(i) + "\"}";
    body += "]}";
    ScriptedServer server(200, body);
    const std::vector<Score> scores = get_scores();
    ASSERT_EQ(scores.size(), 65535u);
    EXPECT_EQ(scores.back().amount, 65534);
}

// A valid list behind a 404 or 500 is not read. The result is the single placeholder entry with
// score 0, and the status line is printed.
TEST(GetScoresList, AStatusOtherThan200GivesTheFailureEntry) {
    for (int status : {404, 500}) {
        ScriptedServer server(status, R"({"scores":[{"name":"Ann","score":"1"}]})");
        CapturedStdout out;
        EXPECT_EQ(get_scores(), (std::vector<Score>{{"Failed to connect!", 0}}));
        EXPECT_EQ(out.text(),
                  "Error " + std::to_string(status) + "! Could not connect to the interwebs!\n");
    }
}

// ---- replay -----------------------------------------------------------------

TEST(GetReplay, AsksForTheEntrysRoundAndGivesTheAnswer) {
    // The replay answer comes back verbatim as a string, is not parsed, and nothing is printed.
    // The entry's public id travels as the query parameter "id".
    ScriptedServer server(200, R"({"name":"Ann","log":"AQA"})");
    std::string answer;
    CapturedStdout out;
    EXPECT_TRUE(get_replay("Zz-_9", answer));
    EXPECT_EQ(answer, R"({"name":"Ann","log":"AQA"})");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(server.seen().method, "GET");
    EXPECT_EQ(server.seen().path, "/games/glorbix/replay.php");
    EXPECT_EQ(server.seen().id, "Zz-_9");
}

// ---- statuses other than 200, for every exchange ----------------------------

// Each exchange, run against a server whose answer would be a success but
// for its status; the line it printed is checked by the caller.
struct FailingStatus : testing::TestWithParam<std::tuple<std::string, int>> {};

// The body would count as a success if it came with a 200: "true" for most exchanges, and a valid
// list for get_scores. So only the status can cause the failure being checked.
TEST_P(FailingStatus, TakesTheFailurePath) {
    const std::string exchange = std::get<0>(GetParam());
    const int status = std::get<1>(GetParam());
    const char *list = R"({"scores":[{"name":"Ann","score":"1"}]})";
    ScriptedServer server(status, exchange == "get_scores" ? list : "true");
    CapturedStdout out;
    std::string answer;
    if (exchange == "is_highscore")
        EXPECT_FALSE(is_highscore(1));
    else if (exchange == "send_score")
        send_score("Ann", 1);
    else if (exchange == "replay")
        EXPECT_FALSE(get_replay("00ff", answer));
    else
        EXPECT_EQ(get_scores(), (std::vector<Score>{{"Failed to connect!", 0}}));
    EXPECT_EQ(out.text(),
              "Error " + std::to_string(status) + "! Could not connect to the interwebs!\n");
    EXPECT_EQ(server.requests(), 1); // a redirect is not followed
}

// Four exchanges times five statuses make 20 tests. 302 is included because the server's Location
// header would loop.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FailingStatus,
    testing::Combine(testing::Values(std::string("is_highscore"), std::string("send_score"),
                                     std::string("get_scores"), std::string("replay")),
                     testing::Values(201, 302, 404, 500, 503)),
    [](const testing::TestParamInfo<FailingStatus::ParamType> &info) {
        // Names each test by exchange and status, for example "get_scores_302".
        return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
    });

// ---- answers that need reading with care ------------------------------------

struct AnswerCase {
    // How the raw TCP server treats the connection after sending `reply`, the bytes it sends, and
    // what is_highscore should return and print.
    const char *what;
    RawTcpServer::Behaviour behaviour;
    std::string reply;
    bool qualifies;
    const char *printed;
};

void PrintTo(const AnswerCase &c, std::ostream *out) {
    *out << c.what;
}

class CarefulReading : public testing::TestWithParam<AnswerCase> {};

// The limit is long (5 s): every answer here is complete, or known to be
// broken, well before it. A client that did not see that would wait for the
// limit (the servers hold the connection longer).
TEST_P(CarefulReading, TakesTheAnswerForWhatItIs) {
    const AnswerCase &c = GetParam();
    RawTcpServer server(c.behaviour, c.reply);
    // The limit must be well above the time any complete or broken answer needs, so a client that
    // waits for the limit is caught by the EXPECT_LT below.
    const double limit = 5;
    point_client_at(server.port(), limit);
    CapturedStdout out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(is_highscore(1), c.qualifies);
    EXPECT_LT(seconds_since(start), limit);
    EXPECT_EQ(out.text(), c.printed);
}

// The code printed when a connection was made but gave no usable answer: not HTTP, cut short, too
// large or too slow. The Unreachable tests show 1001 is used when no exchange happens at all.
const char *const error_1000 = "Error 1000! Could not connect to the interwebs!\n";

// Builds a 200 answer whose body is "true" padded with spaces to exactly `size` bytes, for example
// size 6 gives "true" and two spaces. `size` must be at least 4.
std::string answer_of_size(std::size_t size, bool announced) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (announced)
        head += "Content-Length: " + std::to_string(size) + "\r\n";
    return head + "\r\ntrue" + std::string(size - 4, ' ');
}

// A 100 Continue is skipped before the real answer. An answer is complete by its Content-Length or
// chunks, even on a connection that stays open. A body of exactly max_answer_bytes is accepted and
// one byte more is refused, whether its length was announced or it ended by closing.
INSTANTIATE_TEST_SUITE_P(
    Answers, CarefulReading,
    testing::Values(
        AnswerCase{"100 Continue, then the 200", RawTcpServer::reply_and_hold,
                   "HTTP/1.1 100 Continue\r\n\r\n"
                   "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ntrue",
                   true, ""},
        AnswerCase{"complete answer, connection left open", RawTcpServer::reply_and_hold,
                   "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ntrue", true, ""},
        AnswerCase{"chunked answer, connection left open", RawTcpServer::reply_and_hold,
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ntrue\r\n0\r\n\r\n",
                   true, ""},
        AnswerCase{"body shorter than its Content-Length", RawTcpServer::reply_and_close,
                   "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\ntrue", false, error_1000},
        AnswerCase{"answer of HTTP/1.0 ended by closing", RawTcpServer::reply_and_close,
                   "HTTP/1.0 200 OK\r\n\r\ntrue", true, ""},
        AnswerCase{"8 MiB announced", RawTcpServer::reply_and_close,
                   answer_of_size(max_answer_bytes, true), true, ""},
        AnswerCase{"8 MiB and a byte announced", RawTcpServer::reply_and_close,
                   answer_of_size(max_answer_bytes + 1, true), false, error_1000},
        AnswerCase{"8 MiB ended by closing", RawTcpServer::reply_and_close,
                   answer_of_size(max_answer_bytes, false), true, ""},
        AnswerCase{"8 MiB and a byte ended by closing", RawTcpServer::reply_and_close,
                   answer_of_size(max_answer_bytes + 1, false), false, error_1000}));

// The host is changed after the server has pointed the client at its port, so the name must be
// looked up. The Host header must keep the name, not the address it resolved to.
TEST(HostName, IsLookedUpAndItsPortSentInHost) {
    ScriptedServer server(200, "true");
    server_settings.host = "localhost";
    CapturedStdout out;
    EXPECT_TRUE(is_highscore(1));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(server.seen().host, "localhost:" + std::to_string(server.port()));
}

// The .invalid name cannot resolve, so the answer can only come through the proxy. The request
// line must carry the absolute URL, as a request to a proxy does.
TEST(Proxy, TheEnvironmentsProxyVariableIsHonoured) {
    RawTcpServer proxy(RawTcpServer::reply_and_close,
                       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ntrue");
    point_client_at(0);
    server_settings.host = "scores.invalid";
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    const bool qualifies = is_highscore(3);
    // The variable is removed right after the exchange, before any check, so later tests do not
    // see it.
    unsetenv("http_proxy");
    EXPECT_TRUE(qualifies);
    const std::string request_line =
        "POST http://scores.invalid/games/glorbix/is_highscore.php HTTP/1.1\r\n";
    EXPECT_EQ(proxy.first_request().substr(0, request_line.size()), request_line);
}

// ---- servers that cannot be reached or do not answer ----------------------

// Runs all three exchanges and checks their failure paths with `status`.
void expect_every_exchange_fails_with(int status, double at_most_seconds) {
    // Each of the three exchanges is timed on its own and must print this line exactly once.
    // Replay is not run here.
    const std::string line =
        "Error " + std::to_string(status) + "! Could not connect to the interwebs!\n";
    auto start = std::chrono::steady_clock::now();
    {
        CapturedStdout out;
        EXPECT_FALSE(is_highscore(10));
        EXPECT_EQ(out.text(), line);
    }
    EXPECT_LT(seconds_since(start), at_most_seconds);
    start = std::chrono::steady_clock::now();
    {
        CapturedStdout out;
        send_score("Ann", 10);
        EXPECT_EQ(out.text(), line);
    }
    EXPECT_LT(seconds_since(start), at_most_seconds);
    start = std::chrono::steady_clock::now();
    {
        CapturedStdout out;
        EXPECT_EQ(get_scores(), (std::vector<Score>{{"Failed to connect!", 0}}));
        EXPECT_EQ(out.text(), line);
    }
    EXPECT_LT(seconds_since(start), at_most_seconds);
}

// Each of these fails at once; a client that waited instead would be ended
// by the time limit, so the limit is long and bounds each exchange.
const double long_limit = 5;

// unused_port gives a port where nothing listens, so the connection is refused at once and no
// exchange takes place.
TEST(Unreachable, NothingListeningGives1001) {
    point_client_at(unused_port(), long_limit);
    expect_every_exchange_fails_with(1001, long_limit);
}

TEST(Unreachable, AMalformedAddressGives1001WithoutTryingTheNetwork) {
    point_client_at(unused_port(), long_limit);
    // Marked unusable as a malformed address would leave it, then restored. EXPECT does not abort
    // the test, so the restoring line always runs.
    server_settings.usable = false;
    expect_every_exchange_fails_with(1001, long_limit);
    server_settings.usable = true;
}

TEST(Unreachable, AnAnswerThatIsNotHttpGives1000) {
    // "hello there" is not a status line, so the answer cannot be read as HTTP.
    RawTcpServer server(RawTcpServer::reply_and_close, "hello there\r\n\r\n");
    point_client_at(server.port(), long_limit);
    expect_every_exchange_fails_with(1000, long_limit);
}

TEST(Unreachable, ABodyShorterThanItsLengthGives1000) {
    RawTcpServer server(RawTcpServer::reply_and_close,
                        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"scores\":[]}");
    point_client_at(server.port(), long_limit);
    expect_every_exchange_fails_with(1000, long_limit);
}

// The server never accepts connections, so each exchange must end at the 0.5 s limit. Three of
// them take at least 1.5 s; the 1.4 s check leaves a margin for timer slack.
TEST(TimeLimit, CutsOffASilentServer) {
    RawTcpServer server(RawTcpServer::never_accept);
    point_client_at(server.port(), 0.5);
    const auto start = std::chrono::steady_clock::now();
    expect_every_exchange_fails_with(1000, 2.0);
    // Each of the three waited for the limit, not less.
    EXPECT_GE(seconds_since(start), 1.4);
}

TEST(TimeLimit, CutsOffATricklingServer) {
    // The server sends the head and then only a trickle of the 100000 announced bytes. Each read
    // succeeds, so only a limit on the whole exchange ends it. Three 1.0 s limits take at least 3
    // s, checked as 2.9 s.
    RawTcpServer server(RawTcpServer::trickle, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
    point_client_at(server.port(), 1.0);
    const auto start = std::chrono::steady_clock::now();
    expect_every_exchange_fails_with(1000, 2.5);
    EXPECT_GE(seconds_since(start), 2.9);
}

// ---- the settings -----------------------------------------------------------

struct AddressCase {
    // The address text, whether parse_server_address accepts it, and the https flag, host and port
    // it should leave behind. A port of 0 means the address named none.
    const char *text;
    bool valid;
    bool https;
    const char *host;
    unsigned short port;
};

void PrintTo(const AddressCase &c, std::ostream *out) {
    *out << c.text;
}

class ServerAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddress, IsReadOrRefused) {
    const AddressCase &c = GetParam();
    // The host and port are preset so that a refused address can be seen to leave them untouched,
    // not half-written.
    ServerSettings settings;
    settings.host = "unchanged";
    settings.port = 1;
    EXPECT_EQ(parse_server_address(c.text, settings), c.valid);
    EXPECT_EQ(settings.https, c.https);
    EXPECT_EQ(settings.host, c.host);
    EXPECT_EQ(settings.port, c.port);
}

// The scheme's case does not matter, and one trailing "/" is allowed but no other path. User info,
// spaces and an empty host are refused. The port must be digits from 1 to 65535.
INSTANTIATE_TEST_SUITE_P(
    Texts, ServerAddress,
    testing::Values(AddressCase{"http://127.0.0.1:8357", true, false, "127.0.0.1", 8357},
                    AddressCase{"http://scores.example.org", true, false, "scores.example.org", 0},
                    AddressCase{"HTTP://localhost:80/", true, false, "localhost", 80},
                    AddressCase{"http://a-b.c:65535", true, false, "a-b.c", 65535},
                    AddressCase{"https://127.0.0.1:8357", true, true, "127.0.0.1", 8357},
                    AddressCase{"HTTPS://scores.example.org/", true, true, "scores.example.org", 0},
                    AddressCase{"127.0.0.1:8357", false, false, "unchanged", 1},
                    AddressCase{"http://", false, false, "unchanged", 1},
                    AddressCase{"https://", false, false, "unchanged", 1},
                    AddressCase{"http://:8357", false, false, "unchanged", 1},
                    AddressCase{"http://host:", false, false, "unchanged", 1},
                    AddressCase{"http://host:0", false, false, "unchanged", 1},
                    AddressCase{"http://host:65536", false, false, "unchanged", 1},
                    AddressCase{"http://host:80x", false, false, "unchanged", 1},
                    AddressCase{"http://host/path", false, false, "unchanged", 1},
                    AddressCase{"http://user@host", false, false, "unchanged", 1},
                    AddressCase{"http://ho st", false, false, "unchanged", 1},
                    AddressCase{"httpx://host", false, false, "unchanged", 1},
                    AddressCase{"ftp://host", false, false, "unchanged", 1}));

TEST(TimeLimitSetting, IsReadOrRefused) {
    using std::chrono::milliseconds;
    // The limit is given in seconds, possibly with a fraction, and stored as milliseconds: "0.25"
    // gives 250 ms.
    milliseconds limit(5000);
    EXPECT_TRUE(parse_time_limit("1", limit));
    EXPECT_EQ(limit, milliseconds(1000));
    EXPECT_TRUE(parse_time_limit("0.25", limit));
    EXPECT_EQ(limit, milliseconds(250));
    // Each refused text leaves the earlier 250 ms in place. These include zero, negatives, leading
    // spaces, units, nan, inf and anything over 3600 seconds.
    for (const char *bad : {"", "0", "-1", "abc", "5s", " 5", "nan", "inf", "3601"}) {
        EXPECT_FALSE(parse_time_limit(bad, limit)) << bad;
        EXPECT_EQ(limit, milliseconds(250)) << bad;
    }
    // A limit too short to count in milliseconds is still a limit, not none.
    EXPECT_TRUE(parse_time_limit("0.0001", limit));
    EXPECT_EQ(limit, milliseconds(1));
}

TEST(Configuration, AMalformedValueGivesOneLineOnStderr) {
    using std::chrono::milliseconds;
    // server_settings is global, so it is reset before each step to keep earlier tests from
    // leaking into this one.
    server_settings = ServerSettings();
    testing::internal::CaptureStderr();
    // The arguments are the server address, the time limit and, as a third argument, the CA file.
    // A refused address leaves the client unusable, with one stderr line naming GLORBIX_SERVER and
    // the value.
    configure_server("ftp://example.org", nullptr);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(server_settings.usable);
    EXPECT_NE(printed.find("GLORBIX_SERVER"), std::string::npos);
    EXPECT_NE(printed.find("ftp://example.org"), std::string::npos);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);

    server_settings = ServerSettings();
    testing::internal::CaptureStderr();
    // A bad time limit is reported on its own line and the 5000 ms default is kept, while the good
    // address is still taken.
    configure_server("http://example.org:9000", "soon");
    printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(server_settings.usable);
    EXPECT_EQ(server_settings.host, "example.org");
    EXPECT_EQ(server_settings.port, 9000);
    EXPECT_EQ(server_settings.time_limit, milliseconds(5000));
    EXPECT_NE(printed.find("GLORBIX_TIMEOUT"), std::string::npos);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);

    // A certificate file that cannot be used is left out, with its reason; a
    // named pipe is not waited for.
    const std::string pipe = "/tmp/glorbix-client-test-pipe-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The three files are one that is missing, one that is not a certificate, and a pipe. Opening
    // a pipe for reading would block until a writer came, so the test would hang if the client
    // waited on it. Each file gives one line, and the setting stays usable without extra
    // certificates.
    for (const char *file : {"/nonexistent/ca.pem", "/etc/hostname", pipe.c_str()}) {
        server_settings = ServerSettings();
        testing::internal::CaptureStderr();
        configure_server("https://example.org", nullptr, file);
        printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(server_settings.usable);
        EXPECT_TRUE(server_settings.https);
        EXPECT_EQ(server_settings.extra_certificates, "");
        EXPECT_NE(printed.find("GLORBIX_CA_FILE"), std::string::npos) << printed;
        EXPECT_NE(printed.find(file), std::string::npos) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    }
    unlink(pipe.c_str());

    server_settings = ServerSettings();
    testing::internal::CaptureStderr();
    // Empty values are treated like absent ones, with no stderr at all. The port 8357 and the
    // later "2" show the defaults and that a second call sets the time limit again.
    configure_server("", "", "");
    configure_server(nullptr, "2");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(server_settings.usable);
    EXPECT_FALSE(server_settings.https);
    EXPECT_EQ(server_settings.port, 8357);
    EXPECT_EQ(server_settings.time_limit, milliseconds(2000));
}

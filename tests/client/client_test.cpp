// The high-score client against real servers on 127.0.0.1.
#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "local_servers.h"
#include "network.h"
#include "server_address.h"

namespace {

const char *const connection_error_404 = "Error 404! Could not connect to the interwebs!\n";

// What the test server saw of the last request.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    std::string content_type;
    std::string name;
    std::string score;
    bool has_name = false;
};

// A Hall of Fame server that answers every exchange with `status` and `body`
// and remembers the request.
class ScriptedServer {
  public:
    ScriptedServer(int status, std::string body)
        : status_(status), body_(std::move(body)), server_([this](httplib::Server &routes) {
              auto handler = [this](const httplib::Request &request, httplib::Response &response) {
                  remember(request);
                  response.status = status_;
                  response.set_content(body_, "text/plain");
              };
              routes.Post("/games/glorbix/is_highscore.php", handler);
              routes.Post("/games/glorbix/send_score.php", handler);
              routes.Get("/games/glorbix/get_scores.php", handler);
          }) {
        point_client_at(server_.port());
    }

    SeenRequest seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    int requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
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
    }

    int status_;
    std::string body_;
    std::mutex mutex_;
    SeenRequest seen_;
    int requests_ = 0;
    LocalHttpServer server_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(Itos, WritesPlainDecimalText) {
    EXPECT_EQ(itos(0), "0");
    EXPECT_EQ(itos(120), "120");
    EXPECT_EQ(itos(-42), "-42");
    EXPECT_EQ(itos(INT_MIN), "-2147483648");
}

TEST(Wstos, DropsTheQuotesAndNarrows) {
    EXPECT_EQ(wstos(L"\"Ann \""), "Ann ");
    EXPECT_EQ(wstos(L"\""), "");
    EXPECT_EQ(wstos(L""), "");
    EXPECT_EQ(wstos(std::wstring(L"\"") + wchar_t(0x141) + L"\""), "A");
}

// ---- is_highscore -------------------------------------------------------

struct HighScoreCase {
    int status;
    const char *body;
    bool qualifies;
    const char *printed;
};

void PrintTo(const HighScoreCase &c, std::ostream *out) {
    *out << c.status << " \"" << c.body << "\"";
}

class IsHighscore : public testing::TestWithParam<HighScoreCase> {};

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
}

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
    const char *label; // the test's name: some player names hold bytes a test name cannot
    const char *name;
};

void PrintTo(const NameCase &c, std::ostream *out) {
    *out << c.label;
}

class SendScoreName : public testing::TestWithParam<NameCase> {};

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
}

INSTANTIATE_TEST_SUITE_P(
    Names, SendScoreName,
    testing::Values(NameCase{"plain", "Ann"}, NameCase{"space", "Ann Lee"},
                    NameCase{"ampersand_and_field", "A&score=9"}, NameCase{"equals", "x=y"},
                    NameCase{"plus", "1+1"}, NameCase{"percent", "100%"},
                    NameCase{"percent_escape", "%41"}, NameCase{"tab", "tab\there"},
                    NameCase{"empty", ""}, NameCase{"utf8", "Zo\xC3\xAB"},
                    NameCase{"line_break", "line\r\nbreak"}),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.label); });

TEST(SendScore, EncodesTheFormLikeABrowser) {
    ScriptedServer server(200, "");
    CapturedStdout out;
    send_score("aZ09*-._ ~!&=+%\t/\xC3\xAB", -3);
    EXPECT_EQ(server.seen().body, "name=aZ09*-._+%7E%21%26%3D%2B%25%09%2F%C3%AB&score=-3");
}

TEST(SendScore, ReportsAStatusOtherThan200) {
    ScriptedServer server(404, "");
    CapturedStdout out;
    send_score("Ann", 5);
    EXPECT_EQ(out.text(), connection_error_404);
    EXPECT_EQ(server.requests(), 1);
}

// ---- get_scores ---------------------------------------------------------

struct ScoresCase {
    const char *what;
    const char *body;
    std::vector<Score> expected;
    const char *printed;
};

void PrintTo(const ScoresCase &c, std::ostream *out) {
    *out << c.what;
}

bool operator==(const Score &a, const Score &b) {
    return a.name == b.name && a.amount == b.amount;
}

std::ostream &operator<<(std::ostream &out, const Score &s) {
    return out << "{\"" << s.name << "\", " << s.amount << "}";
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

const char *const failed_json = "Failed to parse JSON data!\n";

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
        ScoresCase{"values of other kinds skipped",
                   R"({"scores":[{"name":1,"score":"1"},{"name":"a","score":null},)"
                   R"({"name":null,"score":"1"},{"name":"b","score":true},)"
                   R"({"name":"c","score":[1]},{"name":["d"],"score":"1"},)"
                   R"({"name":"kept","score":"9"}]})",
                   {{"kept", 9}},
                   ""}));

TEST(GetScoresList, ReadsMoreThan65535Entries) {
    const int count = 70000;
    std::string body = "{\"scores\":[";
    for (int i = 0; i < count; ++i)
        body += (i ? ",{\"name\":\"n\",\"score\":\"" : "{\"name\":\"n\",\"score\":\"") +
                std::to_string(i) + "\"}";
    body += "]}";
    ScriptedServer server(200, body);
    const std::vector<Score> scores = get_scores();
    ASSERT_EQ(scores.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(scores.back().amount, count - 1);
}

TEST(GetScoresList, AStatusOtherThan200GivesTheFailureEntry) {
    for (int status : {404, 500}) {
        ScriptedServer server(status, R"({"scores":[{"name":"Ann","score":"1"}]})");
        CapturedStdout out;
        EXPECT_EQ(get_scores(), (std::vector<Score>{{"Failed to connect!", 0}}));
        EXPECT_EQ(out.text(),
                  "Error " + std::to_string(status) + "! Could not connect to the interwebs!\n");
    }
}

// ---- servers that cannot be reached or do not answer ----------------------

// Runs all three exchanges and checks their failure paths with `status`.
void expect_every_exchange_fails_with(int status, double at_most_seconds) {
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

TEST(Unreachable, NothingListeningGives1001) {
    point_client_at(unused_port());
    expect_every_exchange_fails_with(1001, 1.0);
}

TEST(Unreachable, AMalformedAddressGives1001WithoutTryingTheNetwork) {
    point_client_at(unused_port());
    server_settings.usable = false;
    expect_every_exchange_fails_with(1001, 0.5);
    server_settings.usable = true;
}

TEST(Unreachable, AnAnswerThatIsNotHttpGives1000) {
    RawTcpServer server(RawTcpServer::reply_and_close, "hello there\r\n\r\n");
    point_client_at(server.port());
    expect_every_exchange_fails_with(1000, 1.0);
}

TEST(TimeLimit, CutsOffASilentServer) {
    RawTcpServer server(RawTcpServer::never_accept);
    point_client_at(server.port(), 0.5);
    const auto start = std::chrono::steady_clock::now();
    expect_every_exchange_fails_with(1000, 2.0);
    // Each of the three waited for the limit, not less.
    EXPECT_GE(seconds_since(start), 1.4);
}

TEST(TimeLimit, CutsOffATricklingServer) {
    RawTcpServer server(RawTcpServer::trickle, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
    point_client_at(server.port(), 1.0);
    const auto start = std::chrono::steady_clock::now();
    expect_every_exchange_fails_with(1000, 2.5);
    EXPECT_GE(seconds_since(start), 2.9);
}

// ---- the settings -----------------------------------------------------------

struct AddressCase {
    const char *text;
    bool valid;
    const char *host;
    unsigned short port;
};

void PrintTo(const AddressCase &c, std::ostream *out) {
    *out << c.text;
}

class ServerAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddress, IsReadOrRefused) {
    const AddressCase &c = GetParam();
    std::string host = "unchanged";
    unsigned short port = 1;
    EXPECT_EQ(parse_server_address(c.text, host, port), c.valid);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ServerAddress,
    testing::Values(AddressCase{"http://127.0.0.1:8357", true, "127.0.0.1", 8357},
                    AddressCase{"http://scores.example.org", true, "scores.example.org", 0},
                    AddressCase{"HTTP://localhost:80/", true, "localhost", 80},
                    AddressCase{"http://a-b.c:65535", true, "a-b.c", 65535},
                    AddressCase{"https://127.0.0.1:8357", false, "unchanged", 1},
                    AddressCase{"127.0.0.1:8357", false, "unchanged", 1},
                    AddressCase{"http://", false, "unchanged", 1},
                    AddressCase{"http://:8357", false, "unchanged", 1},
                    AddressCase{"http://host:", false, "unchanged", 1},
                    AddressCase{"http://host:0", false, "unchanged", 1},
                    AddressCase{"http://host:65536", false, "unchanged", 1},
                    AddressCase{"http://host:80x", false, "unchanged", 1},
                    AddressCase{"http://host/path", false, "unchanged", 1},
                    AddressCase{"http://user@host", false, "unchanged", 1},
                    AddressCase{"http://ho st", false, "unchanged", 1}));

TEST(TimeLimitSetting, IsReadOrRefused) {
    sf::Time limit = sf::seconds(5);
    EXPECT_TRUE(parse_time_limit("1", limit));
    EXPECT_EQ(limit, sf::seconds(1));
    EXPECT_TRUE(parse_time_limit("0.25", limit));
    EXPECT_EQ(limit, sf::seconds(0.25f));
    for (const char *bad : {"", "0", "-1", "abc", "5s", " 5", "nan", "inf", "3601"}) {
        EXPECT_FALSE(parse_time_limit(bad, limit)) << bad;
        EXPECT_EQ(limit, sf::seconds(0.25f)) << bad;
    }
}

TEST(Configuration, AMalformedValueGivesOneLineOnStderr) {
    server_settings = ServerSettings();
    testing::internal::CaptureStderr();
    configure_server("ftp://example.org", nullptr);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(server_settings.usable);
    EXPECT_NE(printed.find("GLORBIX_SERVER"), std::string::npos);
    EXPECT_NE(printed.find("ftp://example.org"), std::string::npos);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);

    server_settings = ServerSettings();
    testing::internal::CaptureStderr();
    configure_server("http://example.org:9000", "soon");
    printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(server_settings.usable);
    EXPECT_EQ(server_settings.host, "example.org");
    EXPECT_EQ(server_settings.port, 9000);
    EXPECT_EQ(server_settings.time_limit, sf::seconds(5));
    EXPECT_NE(printed.find("GLORBIX_TIMEOUT"), std::string::npos);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);

    server_settings = ServerSettings();
    testing::internal::CaptureStderr();
    configure_server("", "");
    configure_server(nullptr, "2");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(server_settings.usable);
    EXPECT_EQ(server_settings.port, 8357);
    EXPECT_EQ(server_settings.time_limit, sf::seconds(2));
}

// ---- a stuck exchange at the end of the program -----------------------------

namespace {

// Runs the exit probe against `port`; its exit status, or -1 if it did not
// end within 10 seconds (it is then killed).
int run_exit_probe(int port, double &seconds) {
    const std::string port_text = std::to_string(port);
    char *const arguments[] = {const_cast<char *>(GLORBIX_EXIT_PROBE),
                               const_cast<char *>(port_text.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, GLORBIX_EXIT_PROBE, nullptr, nullptr, arguments, environ) != 0)
        return -2;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (seconds_since(start) > 10) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    seconds = seconds_since(start);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(StuckExchange, NeitherOutlivesNorCrashesTheProgram) {
    RawTcpServer silent(RawTcpServer::never_accept);
    RawTcpServer trickling(RawTcpServer::trickle, "HTTP/1.0 200 OK\r\n\r\n");
    for (int port : {silent.port(), trickling.port()}) {
        double seconds = 0;
        EXPECT_EQ(run_exit_probe(port, seconds), 0) << "port " << port;
        EXPECT_LT(seconds, 5.0);
    }
}

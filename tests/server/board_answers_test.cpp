// get_scores answered from the shared board answer, against the real binary:
// the entity tag and If-None-Match, a client's own score on its next read,
// the Date field, HEAD, HTTP/1.0 and Connection: close, and an answer larger
// than what the socket takes at once.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "raw_client.h"
#include "server_harness.h"

namespace {

const std::string get_scores = "/games/glorbix/get_scores.php";
const std::string send_score = "/games/glorbix/send_score.php";

std::string request(const std::string &method, const std::string &path,
                    const std::string &extra_headers = "", const std::string &version = "1.1") {
    return method + " " + path + " HTTP/" + version + "\r\nHost: 127.0.0.1\r\n" + extra_headers +
           "\r\n";
}

std::string submission(const std::string &name, int score) {
    std::string body = "name=" + name + "&score=" + std::to_string(score);
    return "POST " + send_score +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ask(RawConnection &connection, const std::string &text) {
    if (!connection.send(text))
        return "";
    return connection.read_response(10, text.rfind("HEAD ", 0) == 0);
}

// Seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); -1
// when it is not one.
long long seconds_of(const std::string &date) {
    std::tm parts{};
    const char *end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return end && *end == '\0' ? static_cast<long long>(timegm(&parts)) : -1;
}

class BoardAnswers : public ::testing::Test {
  protected:
    TestDatabase database;
    TempDir dir;
};

TEST_F(BoardAnswers, CarryATagThatIfNoneMatchAnswersWith304WithoutABody) {
    // A board cache of a minute: every answer below comes from the shared one.
    ChildServer server(database.location(), dir.file("server.log"), {"--board-cache-ms", "60000"});
    RawConnection connection(server.port());
    ASSERT_EQ(status_of(ask(connection, submission("Ann", 5))), 200);
    std::string first = ask(connection, request("GET", get_scores));
    ASSERT_EQ(status_of(first), 200) << first;
    const std::string tag = header_of(first, "ETag");
    ASSERT_EQ(tag.size(), 18u) << first; // a quoted string of 16 hexadecimal digits
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');

    struct Case {
        std::string if_none_match;
        int status;
    };
    for (const Case &c : {Case{tag, 304}, Case{"W/" + tag, 304}, Case{"\"elsewhere\", " + tag, 304},
                          Case{"*", 304}, Case{"\"elsewhere\"", 200}, Case{"", 200}}) {
        SCOPED_TRACE(c.if_none_match);
        std::string extra =
            c.if_none_match.empty() ? "" : "If-None-Match: " + c.if_none_match + "\r\n";
        std::string answer = ask(connection, request("GET", get_scores, extra));
        EXPECT_EQ(status_of(answer), c.status) << answer;
        EXPECT_EQ(header_of(answer, "ETag"), tag);
        EXPECT_FALSE(header_of(answer, "Date").empty());
        if (c.status == 304)
            EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "") << answer;
        else
            EXPECT_EQ(parse_board(body_of(answer)), (std::vector<Row>{{"Ann", 5}}));
        std::string head = ask(connection, request("HEAD", get_scores, extra));
        EXPECT_EQ(status_of(head), c.status) << head;
        EXPECT_EQ(header_of(head, "ETag"), tag);
    }

    // A new entry makes a new board with a tag of its own: the old tag no
    // longer matches.
    ASSERT_EQ(status_of(ask(connection, submission("Bob", 7))), 200);
    std::string changed =
        ask(connection, request("GET", get_scores, "If-None-Match: " + tag + "\r\n"));
    EXPECT_EQ(status_of(changed), 200) << changed;
    EXPECT_NE(header_of(changed, "ETag"), tag);
    EXPECT_EQ(parse_board(body_of(changed)), (std::vector<Row>{{"Bob", 7}, {"Ann", 5}}));
}

TEST_F(BoardAnswers, AClientSeesItsOwnScoreAtOnceAnotherServerWithinItsCacheTime) {
    ChildServer mine(database.location(), dir.file("mine.log"), {"--board-cache-ms", "60000"});
    ChildServer other(database.location(), dir.file("other.log"), {"--board-cache-ms", "200"});
    RawConnection to_mine(mine.port());
    RawConnection to_other(other.port());
    // Both have the empty board cached now.
    ASSERT_EQ(body_of(ask(to_mine, request("GET", get_scores))), R"({"scores":[]})");
    ASSERT_EQ(body_of(ask(to_other, request("GET", get_scores))), R"({"scores":[]})");

    for (int i = 1; i <= 5; ++i) {
        std::string name = "P" + std::to_string(i);
        ASSERT_EQ(status_of(ask(to_mine, submission(name, i))), 200);
        std::vector<Row> board = parse_board(body_of(ask(to_mine, request("GET", get_scores))));
        ASSERT_FALSE(board.empty()) << i;
        EXPECT_EQ(board.front(), (Row{name, i}));
    }
    // The other server reads the board again once its 200 ms are over; a
    // busy machine is given far longer than that.
    std::vector<Row> seen;
    for (int tries = 0; tries < 100 && seen.size() < 5; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = parse_board(body_of(ask(to_other, request("GET", get_scores))));
    }
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(BoardAnswers, EveryAnswerIsDatedWithTheSecondItWasSentIn) {
    ChildServer server(database.location(), dir.file("server.log"));
    RawConnection connection(server.port());
    auto dated = [&](const std::string &text) {
        std::string answer = ask(connection, text);
        long long date = seconds_of(header_of(answer, "Date"));
        EXPECT_NE(date, -1) << answer;
        // The clock of this machine, give or take the time the answer took.
        EXPECT_LE(std::abs(date - static_cast<long long>(std::time(nullptr))), 2) << answer;
        return date;
    };
    long long board = dated(request("GET", get_scores));
    dated(submission("Ann", 5));
    dated(request("GET", "/nowhere"));
    dated(request("HEAD", get_scores));
    // A second later the shared answer carries the new second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_GT(dated(request("GET", get_scores)), board);
}

struct ConnectionCase {
    const char *what;
    std::string version;
    std::string extra_headers;
    std::string connection_field; // what the answer says, "" for nothing
    bool stays_open;
    friend void PrintTo(const ConnectionCase &c, std::ostream *out) { *out << c.what; }
};

class ConnectionFields : public BoardAnswers,
                         public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionFields, FollowTheRequest) {
    const ConnectionCase &c = GetParam();
    ChildServer server(database.location(), dir.file("server.log"));
    for (const char *method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        RawConnection connection(server.port());
        std::string answer =
            ask(connection, request(method, get_scores, c.extra_headers, c.version));
        EXPECT_EQ(status_of(answer), 200) << answer;
        EXPECT_EQ(answer.substr(0, 8), "HTTP/" + c.version) << answer;
        EXPECT_EQ(header_of(answer, "Connection"), c.connection_field) << answer;
        if (c.stays_open)
            EXPECT_EQ(status_of(ask(connection, request("GET", get_scores, "", c.version))), 200);
        else
            EXPECT_TRUE(connection.ended_by_server(5));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ConnectionFields,
    ::testing::Values(ConnectionCase{"KeptByDefault", "1.1", "", "", true},
                      ConnectionCase{"ClosedOnRequest", "1.1", "Connection: close\r\n", "close",
                                     false},
                      ConnectionCase{"Http10ClosedByDefault", "1.0", "", "", false},
                      ConnectionCase{"Http10KeptOnRequest", "1.0", "Connection: keep-alive\r\n",
                                     "keep-alive", true}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(BoardAnswers, AnswersLargerThanTheSocketTakesAtOnceArriveWholeAndInOrder) {
    ChildServer server(database.location(), dir.file("server.log"), {"--top", "400"});
    // A board of some 20 KB, filled from a few connections at once.
    std::vector<std::thread> fillers;
    for (int t = 0; t < 4; ++t)
        fillers.emplace_back([&, t] {
            RawConnection filler(server.port());
            for (int i = 0; i < 100; ++i)
                ask(filler, submission("A-rather-long-name" + std::to_string(t), t * 100 + i));
        });
    for (std::thread &filler : fillers)
        filler.join();
    RawConnection probe(server.port());
    const std::string board = body_of(ask(probe, request("GET", get_scores)));
    ASSERT_EQ(parse_board(board).size(), 400u);

    // A client with a small receive buffer sends many requests at once and
    // only then reads: the answers, ten times what the socket buffers hold,
    // go out a piece at a time.
    RawConnection slow(server.port(), "127.0.0.1", 4096);
    const int requests = 60;
    std::string pipelined;
    for (int i = 0; i < requests; ++i)
        pipelined += request("GET", get_scores);
    ASSERT_TRUE(slow.send(pipelined));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < requests; ++i) {
        std::string answer = slow.read_response(10);
        ASSERT_EQ(status_of(answer), 200) << i;
        ASSERT_EQ(body_of(answer), board) << i;
    }
}

} // namespace

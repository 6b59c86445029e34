// Limits per client against the real binary: token buckets for requests and
// submissions, the client's address behind a trusted proxy, and the caps on
// open connections.
#include <gtest/gtest.h>

#include <cmath>

#include "raw_client.h"
#include "server_harness.h"

namespace {

std::string request(const std::string &method, const std::string &path,
                    const std::string &body = "", const std::string &extra_headers = "") {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers;
    if (method == "POST")
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string submission(const std::string &name, const std::string &forwarded_for = "") {
    return request("POST", "/games/glorbix/send_score.php", "name=" + name + "&score=5",
                   forwarded_for.empty() ? "" : "X-Forwarded-For: " + forwarded_for + "\r\n");
}

// One request on `connection`; the whole response.
std::string ask(RawConnection &connection, const std::string &text) {
    if (!connection.send(text))
        return "";
    return connection.read_response(5);
}

// The Retry-After of a refusal by a bucket that gains a token every `period`
// seconds and was full until `first_drawn`: the period less the time since,
// rounded up. On a quiet machine that is the period itself; a busy one (two
// acknowledged submissions wait for the disk) may take a second or more.
void expect_retry_after(const std::string &refused, int period,
                        std::chrono::steady_clock::time_point first_drawn) {
    double since =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - first_drawn).count();
    int told = std::atoi(header_of(refused, "Retry-After").c_str());
    EXPECT_LE(told, period) << refused;
    EXPECT_GE(told, static_cast<int>(std::ceil(period - since))) << refused;
}

std::vector<std::string> names_in(const TestDatabase &database) {
    std::vector<std::string> names;
    for (const Row &row : database.rows())
        names.push_back(row.name);
    return names;
}

TEST(RateLimits, EachAddressHasBucketsForRequestsAndSubmissions) {
    TestDatabase database;
    TempDir dir;
    // A token a minute for submissions and every 30 s for requests: none
    // grows back while the test runs.
    ChildServer server(database.location(), dir.file("server.log"),
                       {"--submit-rate", "1", "--submit-burst", "2", "--request-rate", "2",
                        "--request-burst", "5"});
    RawConnection one(server.port(), "127.0.0.1");
    const auto first_drawn = std::chrono::steady_clock::now();
    EXPECT_EQ(status_of(ask(one, submission("A1"))), 200);
    EXPECT_EQ(status_of(ask(one, submission("A2"))), 200);
    std::string refused = ask(one, submission("A3"));
    EXPECT_EQ(status_of(refused), 429) << refused;
    expect_retry_after(refused, 60, first_drawn);
    EXPECT_EQ(body_of(refused), "too many requests; try again later\n");

    // The refused submission took no request token: three more requests
    // pass, the fourth does not.
    const std::string board = request("GET", "/games/glorbix/get_scores.php");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(status_of(ask(one, board)), 200) << i;
    refused = ask(one, board);
    EXPECT_EQ(status_of(refused), 429);
    expect_retry_after(refused, 30, first_drawn);
    // Health checks are never limited.
    EXPECT_EQ(status_of(ask(one, request("GET", "/healthz"))), 200);

    // Another address has buckets of its own.
    RawConnection two(server.port(), "127.0.0.2");
    EXPECT_EQ(status_of(ask(two, submission("B1"))), 200);
    EXPECT_EQ(names_in(database), (std::vector<std::string>{"A1", "A2", "B1"}));
}

TEST(RateLimits, BehindATrustedProxyTheLastForwardedHopIsTheClient) {
    TestDatabase database;
    TempDir dir;
    ChildServer server(database.location(), dir.file("server.log"),
                       {"--submit-rate", "3", "--submit-burst", "1", "--trusted-proxy", "127.0.0.9",
                        "--max-connections-per-address", "4"});
    RawConnection proxy(server.port(), "127.0.0.9");
    // Earlier hops are the client's own word; only the last one counts.
    EXPECT_EQ(status_of(ask(proxy, submission("P1", "203.0.113.7, 198.51.100.1"))), 200);
    EXPECT_EQ(status_of(ask(proxy, submission("P2", "203.0.113.8, 198.51.100.1"))), 429);
    EXPECT_EQ(status_of(ask(proxy, submission("P3", "203.0.113.7, 198.51.100.2"))), 200);
    // Several fields read as one list.
    EXPECT_EQ(status_of(ask(proxy, submission("P4", "198.51.100.3\r\nX-Forwarded-For: "
                                                    "198.51.100.2"))),
              429);

    // From anyone else the header is ignored: both count as 127.0.0.1.
    RawConnection direct(server.port(), "127.0.0.1");
    EXPECT_EQ(status_of(ask(direct, submission("D1", "198.51.100.4"))), 200);
    EXPECT_EQ(status_of(ask(direct, submission("D2", "198.51.100.5"))), 429);
    EXPECT_EQ(names_in(database), (std::vector<std::string>{"P1", "P3", "D1"}));

    // The proxy is not capped per address; others are.
    std::vector<RawConnection> through_proxy, from_one;
    for (int i = 0; i < 8; ++i) {
        through_proxy.emplace_back(server.port(), "127.0.0.9");
        from_one.emplace_back(server.port(), "127.0.0.5");
    }
    int proxied = 0, answered = 0;
    for (auto &c : through_proxy)
        proxied += status_of(ask(c, request("GET", "/healthz"))) == 200;
    for (auto &c : from_one)
        answered += status_of(ask(c, request("GET", "/healthz"))) == 200;
    EXPECT_EQ(proxied, 8);
    EXPECT_EQ(answered, 4);
}

TEST(ConnectionLimits, PastTheLimitInAllANewConnectionIsClosedAtOnce) {
    TestDatabase database;
    TempDir dir;
    ChildServer server(database.location(), dir.file("server.log"), {"--max-connections", "3"});
    std::vector<RawConnection> held;
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(server.port(), source_address(i, 1));
        EXPECT_EQ(status_of(ask(held.back(), request("GET", "/healthz"))), 200);
    }
    RawConnection extra(server.port(), source_address(3, 1));
    extra.send(request("GET", "/healthz"));
    bool closed = false;
    std::string answer = extra.read_until_closed(2, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "");

    // Once one of them ends, there is room again: as soon as the server has
    // seen it end (a minute at most: a slot never given back is the fault).
    held.pop_back();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
        RawConnection again(server.port(), source_address(3, 1));
        if (status_of(ask(again, request("GET", "/healthz"))) == 200)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no room after a connection ended";
}

} // namespace

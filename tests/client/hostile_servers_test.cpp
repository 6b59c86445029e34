// The high-score client against servers that misbehave on purpose. Each run
// is a process of its own (client_probe), so that the threads and memory it
// reports are those of the client alone.
#include <gtest/gtest.h>

#include "local_servers.h"
#include "probe_runner.h"

namespace {

const double limit_seconds = 1;

struct HostileCase {
    const char *what;
    RawTcpServer::Behaviour behaviour;
    const char *reply;
    int status;
    const char *host = "127.0.0.1"; // a name is looked up first
};

void PrintTo(const HostileCase &c, std::ostream *out) {
    *out << c.what;
}

class HostileServer : public testing::TestWithParam<HostileCase> {};

} // namespace

TEST_P(HostileServer, EveryExchangeEndsWithinTheLimitAndLeavesNothingBehind) {
    const HostileCase &c = GetParam();
    RawTcpServer server(c.behaviour, c.reply);
    const ProbeRun run = run_probe(
        {"is_highscore", "send_score", "get_scores"},
        {{"GLORBIX_SERVER", std::string("http://") + c.host + ":" + std::to_string(server.port())},
         {"GLORBIX_TIMEOUT", std::to_string(limit_seconds)}});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string line =
        "Error " + std::to_string(c.status) + "! Could not connect to the interwebs!\n";
    EXPECT_EQ(run.out, line + line + line);
    ASSERT_EQ(run.exchanges.size(), 3u);
    for (const ProbedExchange &probed : run.exchanges) {
        SCOPED_TRACE(probed.exchange);
        // Ended by the limit: a limit given twice (to the name lookup and
        // again to the rest, say) would take twice as long, none at all until
        // the server gives up (a minute).
        EXPECT_LT(probed.seconds, 2 * limit_seconds);
        EXPECT_EQ(probed.threads, 1);
        EXPECT_LE(probed.grown_kb, 16 * 1024);
        std::printf("%-40s %-13s %6.3f s  %d thread(s)  grown %ld kB\n", c.what,
                    probed.exchange.c_str(), probed.seconds, probed.threads, probed.grown_kb);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HostileServer,
    testing::Values(HostileCase{"never accepts", RawTcpServer::never_accept, "", 1000},
                    HostileCase{"never accepts, reached by name", RawTcpServer::never_accept, "",
                                1000, "localhost"},
                    HostileCase{"silent after accept", RawTcpServer::silent, "", 1000},
                    HostileCase{"headers trickled", RawTcpServer::trickle,
                                "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Padding: ", 1000},
                    HostileCase{"body trickled", RawTcpServer::reply_then_trickle,
                                "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", 1000},
                    HostileCase{"endless body", RawTcpServer::reply_then_flood,
                                "HTTP/1.1 200 OK\r\n\r\n", 1000},
                    HostileCase{"endless body announced as 100 GB", RawTcpServer::reply_then_flood,
                                "HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n", 1000},
                    HostileCase{"endless header", RawTcpServer::reply_then_flood,
                                "HTTP/1.1 200 OK\r\nX-Padding: ", 1000},
                    HostileCase{"reset after accept and request", RawTcpServer::reset, "", 1000},
                    HostileCase{"redirect loop", RawTcpServer::reply_and_close,
                                "HTTP/1.1 302 Found\r\nLocation: /games/glorbix/get_scores.php\r\n"
                                "Content-Length: 0\r\n\r\n",
                                302}));

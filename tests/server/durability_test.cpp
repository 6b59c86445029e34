// Submissions under load and across crashes: what was acknowledged is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "server_harness.h"
#include "text_conversion.h"

namespace {

const char *const send_score = "/games/glorbix/send_score.php";
const char *const get_scores = "/games/glorbix/get_scores.php";

// Sends `count` submissions named "<prefix><i>" and collects the
// acknowledged ones. With `keep_going` it stops at the first that gets no
// 200 (the server is gone). Without, each carries an id of its own, as the
// game sends them, and one answered 503 is sent again as the game's outbox
// would (for a minute at most): on a busy disk a commit may outlast the
// server's patience, and the id keeps a late second copy out.
void submit_many(httplib::Client client, const std::string &prefix, int first_score, int count,
                 std::vector<Row> &acknowledged, std::mutex &lock,
                 const std::atomic<bool> *keep_going = nullptr) {
    for (int i = 0; i < count && (!keep_going || *keep_going); ++i) {
        Row row{prefix + std::to_string(i), first_score + i};
        std::string form = "name=" + form_encode(row.name) + "&score=" + std::to_string(row.score);
        if (!keep_going) {
            char id[33];
            std::snprintf(id, sizeof id, "%032x", row.score);
            form += "&id=" + std::string(id);
        }
        auto res = post_form(client, send_score, form);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!keep_going && res && res->status == 503 &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            res = post_form(client, send_score, form);
        }
        if (!res || res->status != 200) {
            if (keep_going)
                return; // the server is gone
            continue;
        }
        std::lock_guard<std::mutex> guard(lock);
        acknowledged.push_back(row);
    }
}

std::vector<Row> sorted(std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(Durability, ThousandConcurrentSubmissionsAreAllStoredAndRanked) {
    TestDatabase database;
    std::vector<Row> acknowledged;
    {
        InProcessServer server(database.location());
        std::mutex lock;
        std::vector<std::thread> clients;
        const int threads = 8, each = 125;
        for (int t = 0; t < threads; ++t)
            clients.emplace_back(submit_many, server.client(), "t" + std::to_string(t) + "-",
                                 t * each, each, std::ref(acknowledged), std::ref(lock), nullptr);
        for (auto &c : clients)
            c.join();
        ASSERT_EQ(acknowledged.size(), 1000u);

        // The board in memory followed every write: the ten best of all.
        auto res = server.client().Get(get_scores);
        ASSERT_TRUE(res);
        std::vector<Row> best = sorted(acknowledged);
        std::reverse(best.begin(), best.end());
        best.resize(10);
        EXPECT_EQ(parse_board(res->body), best);
    }
    EXPECT_EQ(sorted(database.rows()), sorted(acknowledged));
}

TEST(Durability, KillNineDuringSubmissionsLosesNoAcknowledgedOne) {
    TestDatabase database;
    TempDir dir;
    std::string log = dir.file("server.log");
    std::vector<Row> acknowledged;
    {
        ChildServer server(database.location(), log);
        std::mutex lock;
        std::atomic<bool> keep_going{true};
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t)
            clients.emplace_back(submit_many, server.client(), "k" + std::to_string(t) + "-",
                                 t * 100000, 100000, std::ref(acknowledged), std::ref(lock),
                                 &keep_going);
        // Kill it while the clients are still sending, once 300 were
        // acknowledged (a minute at most: only a stalled server takes that
        // long, a busy disk merely slows the syncs).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < give_up) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (acknowledged.size() >= 300)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server.kill_hard();
        keep_going = false;
        for (auto &c : clients)
            c.join();
    }
    ASSERT_GE(acknowledged.size(), 300u);

    // The restarted server recovers the file and serves the best of them.
    ChildServer restarted(database.location(), log);
    auto res = restarted.client().Get(get_scores);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    std::vector<Row> best = sorted(acknowledged);
    std::reverse(best.begin(), best.end());
    // Requests cut off by the kill may have been stored unacknowledged.
    EXPECT_GE(parse_board(res->body).front().score, best.front().score);

    std::vector<Row> stored = database.rows();
    std::sort(stored.begin(), stored.end());
    for (const Row &row : acknowledged)
        EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), row))
            << row.name << " " << row.score << " was acknowledged but is missing";
    // At most the requests in flight at the kill were stored unacknowledged.
    EXPECT_LE(stored.size(), acknowledged.size() + 4);
}

TEST(Shutdown, SigtermStopsCleanlyAndTheLogHasOneLinePerRequestWithoutBodies) {
    TestDatabase database;
    TempDir dir;
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log);
    auto client = server.client();
    ASSERT_NO_FATAL_FAILURE(
        check_status(post_form(client, send_score, "name=SecretName&score=31337"), 200));
    ASSERT_NO_FATAL_FAILURE(check_status(client.Get("/nowhere"), 404));
    EXPECT_EQ(server.stop_politely(), 0);
    const std::string stored_public_id = database.value("SELECT public_id FROM scores");
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"SecretName", 31337}}));

    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("SecretName"), std::string::npos);
    EXPECT_EQ(text.find("31337"), std::string::npos);
    // "<time> <method> <path> <status> <milliseconds> ms <client>", one per
    // request; a submission's line ends with its ids.
    std::istringstream lines(text);
    std::vector<std::vector<std::string>> requests;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        if (words.size() >= 7 && words[5] == "ms" && std::atof(words[4].c_str()) >= 0)
            requests.push_back({words.begin() + 1, words.begin() + 4});
        if (words.size() >= 7 && words[5] == "ms")
            requests.back().insert(requests.back().end(), words.begin() + 6, words.end());
    }
    ASSERT_EQ(requests.size(), 2u) << text;
    EXPECT_EQ(requests[1], (std::vector<std::string>{"GET", "/nowhere", "404", "127.0.0.1"}));
    // The submission had no id; the entry's public id is the one on the board.
    ASSERT_EQ(requests[0].size(), 6u) << text;
    EXPECT_EQ(std::vector<std::string>(requests[0].begin(), requests[0].begin() + 5),
              (std::vector<std::string>{"POST", "/games/glorbix/send_score.php", "200", "127.0.0.1",
                                        "submission=-"}));
    EXPECT_EQ(requests[0][5], "entry=" + stored_public_id) << text;
    EXPECT_NE(text.find("stopping on SIGTERM"), std::string::npos) << text;
}

// Shuts down, from this process, the socket on which the child `pid`
// listens at `port` (a copy of its descriptor taken with pidfd_getfd): the
// child's next accept fails as on a broken listener.
bool break_listener(pid_t pid, int port) {
    int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return false;
    bool broken = false;
    for (int fd = 0; fd < 256 && !broken; ++fd) {
        int copy = static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
        if (copy < 0)
            continue;
        sockaddr_in address{};
        socklen_t size = sizeof address;
        int listening = 0;
        socklen_t flag_size = sizeof listening;
        if (getsockname(copy, reinterpret_cast<sockaddr *>(&address), &size) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            getsockopt(copy, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 && listening)
            broken = shutdown(copy, SHUT_RDWR) == 0;
        close(copy);
    }
    close(process);
    return broken;
}

TEST(Shutdown, AListenerThatFailsEndsTheServerWithStatusOneAndOneLine) {
    TestDatabase database;
    TempDir dir;
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log);
    ASSERT_NO_FATAL_FAILURE(check_status(server.client().Get(get_scores), 200));
    ASSERT_TRUE(break_listener(server.pid(), server.port()));
    EXPECT_EQ(server.wait_for_exit(10), 1);
    std::ifstream in(log);
    std::string line, last;
    int failures = 0;
    while (std::getline(in, line)) {
        last = line;
        failures += line.find("listener failed") != std::string::npos;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_NE(last.find("glorbix-server: the listener failed: "), std::string::npos) << last;
    // Whoever started it with a log file sees the line too.
    std::ifstream errors(log + ".stderr");
    std::getline(errors, line);
    EXPECT_EQ(line, last.substr(last.find("glorbix-server: ")));
}

TEST(Startup, RefusesAPortInUseAndADatabaseItCannotOpen) {
    TestDatabase a, b;
    InProcessServer first(a.location());
    scoreserver::Settings settings;
    settings.port = first.port();
    settings.database = b.location();
    std::string error;
    EXPECT_FALSE(scoreserver::ScoreServer(settings).open(error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;

    // Nothing waits for a database that cannot be: a file in a missing
    // folder, a malformed URI.
    TempDir dir;
    for (std::string database : {dir.file("no-such-dir/scores.db"),
                                 std::string("postgresql://127.0.0.1/x?no_such_option=1")}) {
        settings.port = 0;
        settings.database = database;
        error.clear();
        auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(scoreserver::ScoreServer(settings).open(error));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_NE(error.find(database.substr(0, 10)), std::string::npos) << error;
    }
}

} // namespace

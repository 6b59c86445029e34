// Three glorbix-server processes over one database, on each store: every
// acknowledged submission stored exactly once, the same board and the same
// is_highscore answers everywhere once the board cache time is over; one of
// them killed with kill -9, PostgreSQL stopped and started under them.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "postgres_cluster.h"
#include "server_harness.h"

namespace {

const char *const send_score = "/games/glorbix/send_score.php";
const char *const is_highscore = "/games/glorbix/is_highscore.php";
const char *const get_scores = "/games/glorbix/get_scores.php";

constexpr int board_size = 10;
constexpr int cache_ms = 250;
// Every request of these tests comes from 127.0.0.1: no per-address limits.
const std::vector<std::string> flags = {"--top", std::to_string(board_size), "--board-cache-ms",
                                        std::to_string(cache_ms)};

// One submission: its name is unique, its score too (so the best N are
// the same in any order of ties), its id as the game makes them.
struct Submission {
    Row row;
    std::string id;
};

Submission submission(int thread, int i) {
    char id[33];
    std::snprintf(id, sizeof id, "%016x%016x", thread + 1, i + 1);
    return {{"t" + std::to_string(thread) + "-" + std::to_string(i), thread * 100000 + i}, id};
}

class Instances {
  public:
    Instances(const std::string &database, int count) {
        for (int i = 0; i < count; ++i)
            servers.push_back(std::make_unique<ChildServer>(
                database, dir.file("server" + std::to_string(i) + ".log"), flags));
    }
    TempDir dir;
    std::vector<std::unique_ptr<ChildServer>> servers;
};

// What the clients saw, by status (0: no answer).
struct Tally {
    std::mutex lock;
    std::vector<Row> acknowledged;
    std::map<int, int> statuses;
    std::vector<std::string> wrong; // answers other than 200 and 503 with Retry-After

    void note(const Submission &s, const httplib::Result &res) {
        std::lock_guard<std::mutex> guard(lock);
        int status = res ? res->status : 0;
        ++statuses[status];
        if (status == 200)
            acknowledged.push_back(s.row);
        else if (status != 0 && !(status == 503 && res->has_header("Retry-After")))
            wrong.push_back(std::to_string(status) + " " + res->body);
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return acknowledged.size();
    }
};

// Sends `each` submissions from each of `threads` threads, one instance
// after the other; a thread stops early when `keep_going` turns false.
void stream(Instances &instances, int threads, int each, Tally &tally,
            const std::atomic<bool> &keep_going) {
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&, t] {
            std::vector<httplib::Client> connections;
            for (auto &server : instances.servers)
                connections.push_back(server->client());
            for (int i = 0; i < each && keep_going; ++i) {
                Submission s = submission(t, i);
                auto &client = connections[(t + i) % connections.size()];
                tally.note(s, post_form(client, send_score,
                                        "name=" + s.row.name + "&score=" +
                                            std::to_string(s.row.score) + "&id=" + s.id));
            }
        });
    for (auto &c : clients)
        c.join();
}

// Waits until `count` submissions in all were acknowledged and returns how
// many were. What a fault looks like is a stream that stalls for good, so it
// gives up only after a minute; a busy machine is merely slower.
std::size_t wait_for_acknowledged(Tally &tally, std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (tally.count() < count && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return tally.count();
}

// Each acknowledged row is in the database exactly once.
void expect_stored_once(const std::vector<Row> &acknowledged, const std::string &database) {
    std::map<std::string, int> copies;
    for (const Row &row : rows_in(database))
        ++copies[row.name + " " + std::to_string(row.score)];
    for (const Row &row : acknowledged)
        EXPECT_EQ(copies[row.name + " " + std::to_string(row.score)], 1)
            << row.name << " " << row.score;
}

std::vector<Row> best_in(const std::string &database) {
    std::vector<Row> rows = rows_in(database);
    std::sort(rows.begin(), rows.end(),
              [](const Row &a, const Row &b) { return a.score > b.score; });
    rows.resize(std::min<std::size_t>(rows.size(), board_size));
    return rows;
}

// Once the cache time is over, every live instance shows the database's
// board and answers is_highscore by it.
void expect_same_board(Instances &instances, const std::string &database) {
    std::this_thread::sleep_for(std::chrono::milliseconds(cache_ms + 100));
    std::vector<Row> best = best_in(database);
    ASSERT_EQ(best.size(), static_cast<std::size_t>(board_size));
    int last = best.back().score;
    for (auto &server : instances.servers) {
        if (server->pid() < 0)
            continue;
        auto client = server->client();
        auto res = client.Get(get_scores);
        ASSERT_TRUE(res);
        EXPECT_EQ(parse_board(res->body), best) << "instance " << server->port();
        for (int score : {last - 1, last, last + 1}) {
            auto answer = post_form(client, is_highscore, "score=" + std::to_string(score));
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->body, score > last ? "true" : "false") << score;
        }
    }
}

class ThreeInstances : public ::testing::TestWithParam<StoreKind> {
  protected:
    TestDatabase database{GetParam()};
};

TEST_P(ThreeInstances, StoreEveryAcknowledgedSubmissionOnceAndShowOneBoard) {
    Instances instances(database.location(), 3);
    Tally tally;
    std::atomic<bool> keep_going{true};
    stream(instances, 16, 3000 / 16, tally, keep_going); // 2,992
    EXPECT_EQ(tally.acknowledged.size(), 3000u / 16 * 16);
    EXPECT_EQ(tally.wrong, std::vector<std::string>{});
    EXPECT_EQ(database.rows().size(), tally.acknowledged.size());
    expect_stored_once(tally.acknowledged, database.location());
    expect_same_board(instances, database.location());

    // A game that sends a submission again (its answer was lost) reaches
    // another instance: 200, and nothing is stored twice.
    for (int i = 0; i < 30; ++i) {
        Submission s = submission(i % 16, i);
        auto client = instances.servers[(i % 16 + i + 1) % 3]->client();
        ASSERT_NO_FATAL_FAILURE(
            check_status(post_form(client, send_score,
                                   "name=" + s.row.name + "&score=" + std::to_string(s.row.score) +
                                       "&id=" + s.id),
                         200));
    }
    EXPECT_EQ(database.rows().size(), tally.acknowledged.size());
}

TEST_P(ThreeInstances, KillNineOfOneLosesNothingAcknowledgedAndTheOthersGoOn) {
    Instances instances(database.location(), 3);
    Tally tally;
    std::atomic<bool> keep_going{true};
    std::thread clients([&] { stream(instances, 12, 200, tally, keep_going); });
    wait_for_acknowledged(tally, 300);
    instances.servers[0]->kill_hard();
    std::size_t at_kill = tally.count();
    clients.join();
    ASSERT_GE(at_kill, 300u);
    // Two of every three requests after the kill went to the living ones.
    EXPECT_GT(tally.count(), at_kill + 500);
    EXPECT_EQ(tally.wrong, std::vector<std::string>{});
    expect_stored_once(tally.acknowledged, database.location());
    // At most the requests in flight at the kill were stored unacknowledged.
    EXPECT_LE(database.rows().size(), tally.acknowledged.size() + 12);
    expect_same_board(instances, database.location());
}

INSTANTIATE_TEST_SUITE_P(BothStores, ThreeInstances,
                         ::testing::Values(StoreKind::sqlite, StoreKind::postgresql),
                         [](const auto &info) { return name_of(info.param); });

TEST(ThreeInstancesOnPostgres, PostgresStoppedAndStartedDuringTheStream) {
    PostgresCluster cluster;
    run_sql(cluster.uri("postgres"), "CREATE DATABASE glorbix");
    Instances instances(cluster.uri("glorbix"), 3);
    Tally tally;
    std::atomic<bool> keep_going{true};
    std::thread clients([&] { stream(instances, 8, 100000, tally, keep_going); });
    std::size_t before = wait_for_acknowledged(tally, 200);
    cluster.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Load balancers are told while it is down.
    auto asked = std::chrono::steady_clock::now();
    auto health = instances.servers[0]->client().Get("/healthz");
    auto health_took = std::chrono::steady_clock::now() - asked;
    cluster.start();
    std::size_t after_restart = tally.count();
    std::size_t at_end = wait_for_acknowledged(tally, after_restart + 300);
    keep_going = false;
    clients.join();

    std::printf("acknowledged before the stop %zu, at the restart %zu, at the end %zu; "
                "answers 200: %d, 503: %d\n",
                before, after_restart, at_end, tally.statuses[200], tally.statuses[503]);
    ASSERT_GE(before, 200u);
    EXPECT_GE(at_end, after_restart + 300) << "no recovery after the restart";
    EXPECT_GT(tally.statuses[503], 0) << "nothing was refused while PostgreSQL was down";
    EXPECT_EQ(tally.statuses[0], 0) << "requests went unanswered";
    EXPECT_EQ(tally.wrong, std::vector<std::string>{});
    expect_stored_once(tally.acknowledged, cluster.uri("glorbix"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503);
    EXPECT_LT(health_took, std::chrono::milliseconds(1500));
    // Each instance recovered by itself.
    for (int i = 0; i < 3; ++i) {
        auto client = instances.servers[i]->client();
        ASSERT_NO_FATAL_FAILURE(check_status(client.Get("/healthz"), 200));
        Submission s = submission(100 + i, 0);
        ASSERT_NO_FATAL_FAILURE(
            check_status(post_form(client, send_score,
                                   "name=" + s.row.name + "&score=" + std::to_string(s.row.score)),
                         200));
    }
    expect_same_board(instances, cluster.uri("glorbix"));
}

} // namespace

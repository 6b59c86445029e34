// Submission ids through the real binary: a repeat of the same entry is
// taken (and stored once), an id sent again with another name or score is
// refused with 409; on one server, across servers on one database, and
// among submissions committed together.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "server_harness.h"

namespace {

const char *const send_score = "/games/glorbix/send_score.php";

std::string id_of(int n) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", n);
    return id;
}

struct Sent {
    std::string name;
    int score;
    std::string id;
    int status; // expected
};

httplib::Result send(httplib::Client &client, const Sent &sent) {
    return post_form(client, send_score,
                     "name=" + sent.name + "&score=" + std::to_string(sent.score) +
                         "&id=" + sent.id);
}

void expect_answers(std::vector<httplib::Client> &servers, const std::vector<Sent> &table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Sent &sent = table[i];
        SCOPED_TRACE(sent.name + " " + std::to_string(sent.score) + " to server " +
                     std::to_string(i % servers.size()));
        auto res = send(servers[i % servers.size()], sent);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, sent.status) << res->body;
        if (sent.status == 409) { // one line saying why
            EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << res->body;
        }
    }
}

class SubmissionIds : public ::testing::Test {
  protected:
    TestDatabase database;
    TempDir dir;
};

TEST_F(SubmissionIds, AnExactRepeatIsTakenAnotherNameOrScoreUnderTheIdIs409) {
    ChildServer server(database.location(), dir.file("server.log"));
    std::vector<httplib::Client> one;
    one.push_back(server.client());
    const std::string ann = id_of(1), bob = id_of(2);
    expect_answers(one, {{"Ann", 50, ann, 200},
                         {"Ann", 50, ann, 200},
                         {"Eve", 50, ann, 409},
                         {"Ann", 51, ann, 409},
                         {"", 50, ann, 409},
                         {"ann", 50, ann, 409},
                         {"Ann", 50, bob, 200}});
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"Ann", 50}, {"Ann", 50}}));
}

TEST_F(SubmissionIds, TheSameAnswersFromEveryServerOnOneDatabase) {
    ChildServer a(database.location(), dir.file("a.log"));
    ChildServer b(database.location(), dir.file("b.log"));
    std::vector<httplib::Client> both;
    both.push_back(a.client());
    both.push_back(b.client());
    const std::string cid = id_of(3);
    // Sent to a, b, a, b...
    expect_answers(both, {{"Cid", 7, cid, 200},
                          {"Cid", 7, cid, 200},
                          {"Cid", 8, cid, 409},
                          {"Dee", 7, cid, 409},
                          {"Cid", 7, cid, 200}});
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"Cid", 7}}));
}

TEST_F(SubmissionIds, AmongSubmissionsCommittedTogetherOnlyTheStoredEntryIsTaken) {
    ChildServer server(database.location(), dir.file("server.log"), {"--db-workers", "16"});
    const std::string dee = id_of(4);
    const std::vector<Row> variants = {{"Dee", 9}, {"Dee", 9},  {"Dee", 9},
                                       {"Eve", 9}, {"Dee", 10}, {"Eve", 10}};
    std::mutex lock;
    std::map<int, std::vector<Row>> by_status;
    std::vector<std::thread> clients;
    {
        // While another program holds the write lock, a first commit waits
        // for it and the rest line up behind it for the next one.
        HeldWriteLock held(database);
        auto send_one = [&](const Row &row, const std::string &id) {
            auto client = server.client();
            client.set_read_timeout(60);
            auto res = send(client, {row.name, row.score, id, 0});
            std::lock_guard<std::mutex> guard(lock);
            by_status[res ? res->status : 0].push_back(row);
        };
        clients.emplace_back(send_one, Row{"First", 1}, id_of(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const Row &row : variants)
            clients.emplace_back(send_one, row, dee);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (auto &client : clients)
        client.join();

    std::vector<Row> stored = database.rows();
    ASSERT_EQ(stored.size(), 2u);
    const Row &kept = stored[0].name == "First" ? stored[1] : stored[0];
    // Every copy of the stored entry was taken, every other entry refused.
    std::vector<Row> taken, refused;
    for (const Row &row : variants)
        (row == kept ? taken : refused).push_back(row);
    taken.push_back({"First", 1});
    for (auto *rows : {&by_status[200], &by_status[409], &taken, &refused})
        std::sort(rows->begin(), rows->end());
    EXPECT_EQ(by_status[200], taken);
    EXPECT_EQ(by_status[409], refused);
    EXPECT_EQ(by_status.size(), 2u);
}

} // namespace

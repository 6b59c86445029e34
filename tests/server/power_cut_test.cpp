// Durability of SQLite as a power cut would test it: every score answered
// 200 is in what the disk held at its last sync, also when many scores
// share one commit; a log that cannot be written or synced gives 500.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sqlite3.h>

#include "power_cut_vfs.h"
#include "server_harness.h"

namespace {

const char *const send_score = "/games/glorbix/send_score.php";

// The rows of a database file and its log, read as SQLite recovers them
// after a crash (through the plain VFS, not the one under test).
std::vector<Row> recovered_rows(const std::string &path) {
    sqlite3 *db = nullptr;
    std::vector<Row> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") == SQLITE_OK) {
        sqlite3_stmt *query = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, score FROM scores", -1, &query, nullptr);
        while (query && sqlite3_step(query) == SQLITE_ROW)
            rows.push_back({reinterpret_cast<const char *>(sqlite3_column_text(query, 0)),
                            sqlite3_column_int(query, 1)});
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    std::sort(rows.begin(), rows.end());
    return rows;
}

class PowerCut : public ::testing::Test {
  protected:
    void SetUp() override {
        if (store_under_test() != StoreKind::sqlite)
            GTEST_SKIP() << "counts the syncs of SQLite";
        vfs = std::make_unique<PowerCutVfs>(); // before the server opens the file
        database = std::make_unique<TestDatabase>(StoreKind::sqlite);
        server = std::make_unique<InProcessServer>(database->location());
    }
    void TearDown() override {
        server.reset();
        database.reset();
        vfs.reset();
    }

    std::unique_ptr<PowerCutVfs> vfs;
    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<InProcessServer> server;
    TempDir copies;
};

TEST_F(PowerCut, EveryAcknowledgedScoreWasSyncedBeforeIts200EvenWhenCommittedTogether) {
    std::mutex lock;
    std::vector<Row> acknowledged;
    std::atomic<int> clients_left{16};
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t)
        clients.emplace_back([&, t] {
            httplib::Client client = server->client();
            for (int i = 0; i < 60; ++i) {
                Row row{"c" + std::to_string(t) + "-" + std::to_string(i), t * 1000 + i};
                auto res = post_form(client, send_score,
                                     "name=" + row.name + "&score=" + std::to_string(row.score));
                if (res && res->status == 200) {
                    std::lock_guard<std::mutex> guard(lock);
                    acknowledged.push_back(row);
                }
            }
            --clients_left;
        });

    // Power cuts while the scores come in, and one after the last.
    int cuts = 0;
    for (bool last = false; !last; ++cuts) {
        last = clients_left == 0;
        std::vector<Row> answered;
        {
            std::lock_guard<std::mutex> guard(lock);
            answered = acknowledged; // each answered 200 before this point
        }
        std::string copy = copies.file("cut" + std::to_string(cuts) + ".db");
        vfs->power_cut_copy(database->location(), copy);
        std::vector<Row> kept = recovered_rows(copy);
        for (const Row &row : answered)
            ASSERT_TRUE(std::binary_search(kept.begin(), kept.end(), row))
                << row.name << " was answered 200 but a power cut after it loses it (cut " << cuts
                << ", " << answered.size() << " answered, " << kept.size() << " kept)";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto &c : clients)
        c.join();
    EXPECT_EQ(acknowledged.size(), 960u);
    EXPECT_GT(cuts, 2);
    // Many scores shared a commit and its sync.
    EXPECT_LT(vfs->log_syncs(), static_cast<int>(acknowledged.size()));
}

TEST_F(PowerCut, ALogThatCannotBeWrittenOrSyncedGives500AndStoresNothing) {
    httplib::Client client = server->client();
    ASSERT_NO_FATAL_FAILURE(
        check_status(post_form(client, send_score, "name=Before&score=1"), 200));
    for (auto failure : {PowerCutVfs::Failure::write, PowerCutVfs::Failure::sync}) {
        vfs->fail_next(failure);
        ASSERT_NO_FATAL_FAILURE(
            check_status(post_form(client, send_score, "name=Lost&score=2"), 500));
        // The next one is stored as usual.
        ASSERT_NO_FATAL_FAILURE(
            check_status(post_form(client, send_score, "name=After&score=3"), 200));
    }
    EXPECT_EQ(database->rows(), (std::vector<Row>{{"Before", 1}, {"After", 3}, {"After", 3}}));
    auto board = client.Get("/games/glorbix/get_scores.php");
    ASSERT_TRUE(board);
    EXPECT_EQ(board->body.find("Lost"), std::string::npos) << board->body;
}

} // namespace

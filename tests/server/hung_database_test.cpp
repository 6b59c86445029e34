// A database that stops answering, against the real binary: SQLite with its
// write lock held by another process's connection, PostgreSQL behind a relay
// that takes connections and never answers. Every request is still answered
// within its request timeout (503 for what could not be done, however much
// work is queued), and the server carries on once the database is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>

#include "server_harness.h"
#include "tcp_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

const char *const is_highscore = "/games/glorbix/is_highscore.php";
const char *const send_score = "/games/glorbix/send_score.php";
const char *const get_scores = "/games/glorbix/get_scores.php";

// The hang, for the store under test.
class Hang {
  public:
    explicit Hang(const TestDatabase &database) : database_(database) {
        if (database.kind() == StoreKind::postgresql)
            relay_ = std::make_unique<TcpRelay>(port_in(database.location()));
    }
    ~Hang() { end(); }

    // What the server is given as --db.
    std::string location() const {
        if (!relay_)
            return database_.location();
        const std::string &uri = database_.location();
        std::size_t port = uri.rfind(':') + 1;
        return uri.substr(0, port) + std::to_string(relay_->port()) + uri.substr(uri.rfind('/'));
    }

    void begin() {
        if (relay_)
            return relay_->freeze();
        // Another writer takes the write lock and keeps it.
        ASSERT_EQ(sqlite3_open(database_.location().c_str(), &writer_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(writer_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    void end() {
        if (relay_)
            relay_->thaw();
        if (writer_)
            sqlite3_exec(writer_, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(writer_);
        writer_ = nullptr;
    }

  private:
    static int port_in(const std::string &uri) {
        std::string host_and_port = uri.substr(0, uri.rfind('/'));
        return std::stoi(host_and_port.substr(host_and_port.rfind(':') + 1));
    }

    const TestDatabase &database_;
    std::unique_ptr<TcpRelay> relay_;
    sqlite3 *writer_ = nullptr;
};

struct Asked {
    std::string what;
    int status = 0; // 0: no answer
    double seconds = 0;
};

// Sends every request at once, each on a connection of its own, and waits
// far longer for the answers than the server should take.
std::vector<Asked> ask_all_at_once(int port, const std::vector<Asked> &requests) {
    std::vector<Asked> answered = requests;
    std::vector<std::thread> clients;
    for (Asked &asked : answered)
        clients.emplace_back([port, &asked] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(120);
            auto started = Clock::now();
            auto res = asked.what == get_scores
                           ? client.Get(get_scores)
                           : post_form(client, asked.what == "submit" ? send_score : is_highscore,
                                       asked.what == "submit" ? "name=Stuck&score=7" : "score=7");
            asked.seconds = std::chrono::duration<double>(Clock::now() - started).count();
            asked.status = res ? res->status : 0;
        });
    for (auto &client : clients)
        client.join();
    return answered;
}

TEST(HungDatabase, EveryRequestIsAnsweredWithinItsTimeoutAndTheServerRecovers) {
    TestDatabase database;
    Hang hang(database);
    TempDir dir;
    const int request_timeout = 2;
    ChildServer server(hang.location(), dir.file("server.log"),
                       {"--request-timeout", std::to_string(request_timeout), "--db-workers", "4"});
    auto client = server.client();
    ASSERT_NO_FATAL_FAILURE(
        check_status(post_form(client, send_score, "name=Before&score=5"), 200));

    ASSERT_NO_FATAL_FAILURE(hang.begin());
    // Three times as many submissions as database workers, and some reads.
    std::vector<Asked> requests(12, {"submit"});
    requests.insert(requests.end(), 4, {get_scores});
    requests.insert(requests.end(), 4, {is_highscore});
    // Each request may take its timeout, and a generous margin for a busy
    // machine; a server that lets the work wait for the database in turn
    // needs several times that.
    const double bound = request_timeout + 8;
    for (const Asked &asked : ask_all_at_once(server.port(), requests)) {
        SCOPED_TRACE(asked.what);
        EXPECT_LT(asked.seconds, bound);
        if (asked.what == "submit")
            EXPECT_EQ(asked.status, 503);
        else // a read may come from the board cache or, on SQLite, beside the writer
            EXPECT_TRUE(asked.status == 200 || asked.status == 503) << asked.status;
    }

    hang.end();
    ASSERT_NO_FATAL_FAILURE(check_status(post_form(client, send_score, "name=After&score=9"), 200));
    // Submissions answered 503 may or may not have been stored (on
    // PostgreSQL the relay passes on what was sent once it thaws).
    std::vector<Row> stored = database.rows();
    for (const Row &row : {Row{"Before", 5}, Row{"After", 9}})
        EXPECT_NE(std::find(stored.begin(), stored.end(), row), stored.end()) << row.name;
    EXPECT_EQ(server.stop_politely(), 0);
}

} // namespace

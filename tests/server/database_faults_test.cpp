// The real binary when its database goes wrong under it or cannot serve it:
// a SQLite file deleted or replaced while it runs, another program holding
// the write lock, a database it may read but not write, a login the database
// refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "postgres_cluster.h"
#include "server_harness.h"

namespace {

namespace fs = std::filesystem;

const char *const send_score = "/games/glorbix/send_score.php";

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_with(const std::string &text, const std::string &part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

int status_of(const httplib::Result &res) {
    return res ? res->status : 0;
}

// What is done to the SQLite file under the running server.
struct FileFault {
    const char *name;
    void (*apply)(const std::string &path);
    void (*undo)(const std::string &path); // or nullptr
};

const FileFault file_faults[] = {
    {"Deleted", [](const std::string &path) { fs::remove(path); }, nullptr},
    {"MovedAsideAndBack", [](const std::string &path) { fs::rename(path, path + ".aside"); },
     [](const std::string &path) { fs::rename(path + ".aside", path); }},
    {"ReplacedByACopy",
     [](const std::string &path) {
         fs::copy_file(path, path + ".copy");
         fs::rename(path + ".copy", path);
     },
     nullptr},
};

void PrintTo(const FileFault &fault, std::ostream *out) {
    *out << fault.name;
}

class DatabaseFileGone : public ::testing::TestWithParam<FileFault> {};

TEST_P(DatabaseFileGone, SubmissionsGet503HealthSaysSoAndTheLogHasOneLine) {
    if (store_under_test() != StoreKind::sqlite)
        GTEST_SKIP() << "a PostgreSQL database has no file of the server's";
    TestDatabase database;
    TempDir dir;
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log);
    auto client = server.client();
    ASSERT_EQ(status_of(post_form(client, send_score, "name=Before&score=1")), 200);

    GetParam().apply(database.location());
    // Nothing is acknowledged into a file that a restart will not find.
    for (int i = 0; i < 3; ++i) {
        auto res = post_form(client, send_score, "name=After&score=" + std::to_string(2 + i));
        ASSERT_EQ(status_of(res), 503) << (res ? res->body : "no answer");
        EXPECT_TRUE(res->has_header("Retry-After"));
    }
    auto health = client.Get("/healthz");
    ASSERT_EQ(status_of(health), 503);
    EXPECT_NE(health->body.find("deleted or replaced"), std::string::npos) << health->body;
    std::vector<std::string> said = lines_with(file_text(log), "deleted or replaced");
    ASSERT_EQ(said.size(), 1u) << file_text(log);
    EXPECT_NE(said[0].find(database.location()), std::string::npos) << said[0];

    if (!GetParam().undo)
        return;
    // The same file back in its place is used again.
    GetParam().undo(database.location());
    EXPECT_EQ(status_of(client.Get("/healthz")), 200);
    EXPECT_EQ(status_of(post_form(client, send_score, "name=Back&score=9")), 200);
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"Before", 1}, {"Back", 9}}));
}

INSTANTIATE_TEST_SUITE_P(Faults, DatabaseFileGone, ::testing::ValuesIn(file_faults),
                         [](const auto &info) { return std::string(info.param.name); });

// /healthz while another program holds the database's write lock: with
// nothing queued, and behind submissions queued for the one database worker,
// each of which waits out its patience (5 s) for the lock.
class HealthWhileLocked : public ::testing::TestWithParam<int> {};

TEST_P(HealthWhileLocked, AnswersUnavailableAtOnceAndOkOnceTheLockIsGone) {
    const int stuck = GetParam();
    TestDatabase database;
    TempDir dir;
    ChildServer server(database.location(), dir.file("server.log"), {"--db-workers", "1"});
    ASSERT_EQ(status_of(server.client().Get("/healthz")), 200);

    auto lock = std::make_unique<HeldWriteLock>(database);
    std::vector<int> statuses(stuck);
    std::vector<std::thread> submissions;
    for (int i = 0; i < stuck; ++i)
        submissions.emplace_back([&, i] {
            auto client = server.client();
            client.set_read_timeout(120);
            statuses[i] =
                status_of(post_form(client, send_score, "name=Stuck&score=" + std::to_string(i)));
        });
    if (stuck > 0) // in line behind the lock
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The queue ahead takes at least 5 s per submission: a health answer
    // waiting behind it takes far longer than this timeout.
    auto client = server.client();
    client.set_read_timeout(5);
    auto health = client.Get("/healthz");
    lock.reset();
    for (auto &submission : submissions)
        submission.join();

    ASSERT_TRUE(health) << "no health answer within 5 s";
    EXPECT_EQ(health->status, 503) << health->body;
    for (int status : statuses)
        EXPECT_TRUE(status == 200 || status == 503) << status;
    EXPECT_EQ(status_of(server.client().Get("/healthz")), 200);
}

INSTANTIATE_TEST_SUITE_P(Queued, HealthWhileLocked, ::testing::Values(0, 8), [](const auto &info) {
    return std::to_string(info.param) + "Submissions";
});

std::vector<std::string> as_another_user_when_root() {
    if (geteuid() != 0)
        return {};
    return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
}

// A PostgreSQL role of the test's own, dropped at the end.
class TemporaryRole {
  public:
    TemporaryRole() : name_("glorbix_reader_" + std::to_string(getpid())) {
        run_sql(shared_postgres_admin_uri(), "DROP ROLE IF EXISTS " + name_);
        run_sql(shared_postgres_admin_uri(), "CREATE ROLE " + name_ + " LOGIN");
    }
    ~TemporaryRole() {
        try {
            run_sql(shared_postgres_admin_uri(), "DROP OWNED BY " + name_);
            run_sql(shared_postgres_admin_uri(), "DROP ROLE " + name_);
        } catch (const std::runtime_error &) {
        }
    }
    const std::string &name() const { return name_; }

  private:
    std::string name_;
};

// A database the server's user may read but not write: a SQLite file of mode
// 444 (the tests run the server as nobody when they run as root, whom file
// modes do not stop), or a PostgreSQL role with SELECT only.
TEST(ReadOnlyDatabase, StartUpEndsWithStatusOneAndOneLine) {
    TestDatabase database;
    TempDir dir;
    {
        ChildServer first(database.location(), dir.file("server.log"));
        auto client = first.client();
        ASSERT_EQ(status_of(post_form(client, send_score, "name=Kept&score=3")), 200);
        ASSERT_EQ(first.stop_politely(), 0);
    }
    std::vector<std::string> command;
    std::unique_ptr<TemporaryRole> reader;
    if (database.kind() == StoreKind::sqlite) {
        command = as_another_user_when_root();
        command.insert(command.end(),
                       {GLORBIX_SERVER_BINARY, "--port", "0", "--db", database.location()});
        fs::path folder = fs::path(database.location()).parent_path();
        if (geteuid() == 0) {
            ASSERT_EQ(std::system(("chown -R nobody:nogroup '" + folder.string() + "'").c_str()),
                      0);
        }
        // Writable as it was, the file serves the same user.
        ServerRun writable = run_server(command, 30);
        ASSERT_NE(writable.output.find("listening on"), std::string::npos) << writable.output;
        fs::permissions(database.location(),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    } else {
        reader = std::make_unique<TemporaryRole>();
        database.run("GRANT SELECT ON scores TO " + reader->name());
        std::string location = database.location();
        location.replace(location.find("postgres@"), 8, reader->name());
        command = {GLORBIX_SERVER_BINARY, "--port", "0", "--db", location};
    }
    ServerRun refused = run_server(command, 30);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(lines_with(refused.output, "glorbix-server: ").size(), 1u) << refused.output;
    EXPECT_EQ(refused.output.find("listening on"), std::string::npos) << refused.output;
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"Kept", 3}}));
}

// A PostgreSQL server of the test's own that asks one role for a password
// and lets everyone else in.
class RefusedLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        if (store_under_test() != StoreKind::postgresql)
            GTEST_SKIP() << "SQLite has no logins";
        cluster = std::make_unique<PostgresCluster>();
        run_sql(cluster->uri("postgres"), "CREATE ROLE scorer LOGIN PASSWORD 'right'");
        run_sql(cluster->uri("postgres"), "CREATE DATABASE glorbix OWNER scorer");
        std::ofstream(cluster->directory() + "/data/pg_hba.conf", std::ios::trunc)
            << "local all all trust\n"
               "host all scorer 127.0.0.1/32 scram-sha-256\n"
               "host all all 127.0.0.1/32 trust\n";
        cluster->stop();
        cluster->start();
    }
    std::string uri(const std::string &user, const std::string &database) const {
        return "postgresql://" + user + "@127.0.0.1:" + std::to_string(cluster->port()) + "/" +
               database;
    }
    std::unique_ptr<PostgresCluster> cluster;
};

TEST_F(RefusedLogin, EndsStartUpAtOnceWithOneLineInsteadOfWaitingForTheDatabase) {
    // The right password: the server starts.
    ServerRun right = run_server(
        {GLORBIX_SERVER_BINARY, "--port", "0", "--db", uri("scorer:right", "glorbix")}, 30);
    ASSERT_NE(right.output.find("listening on"), std::string::npos) << right.output;

    struct Case {
        std::string user, database, reason;
    };
    for (const Case &c : {Case{"nosuch", "glorbix", "role \"nosuch\" does not exist"},
                          Case{"postgres", "nosuch", "database \"nosuch\" does not exist"},
                          Case{"scorer", "glorbix", "no password supplied"},
                          Case{"scorer:wrong", "glorbix", "password authentication failed"}}) {
        SCOPED_TRACE(c.reason);
        // A database that does not answer would be waited for 30 s.
        ServerRun run = run_server({GLORBIX_SERVER_BINARY, "--port", "0", "--db",
                                    uri(c.user, c.database), "--db-wait", "30"},
                                   15);
        EXPECT_EQ(run.status, 1) << run.output;
        std::vector<std::string> said = lines_with(run.output, "glorbix-server: ");
        EXPECT_EQ(said.size(), 1u) << run.output;
        std::string last = said.empty() ? "" : said.back();
        EXPECT_NE(last.find("refused"), std::string::npos) << last;
        EXPECT_NE(last.find(c.reason), std::string::npos) << last;
    }
}

} // namespace

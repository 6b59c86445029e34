/*
 * Sets up the database each test runs against and reads it back. A TestDatabase uses the store
 * GLORBIX_TEST_STORE picks. For SQLite it is a file in its own TempDir; for PostgreSQL it is a new
 * database on the shared server, created through the admin URI and dropped again in the
 * destructor. run and value open a new connection for each call, as another program would, and
 * throw with the statement and the store's message when it fails. rows_in tells the stores apart
 * by the location's scheme, and HeldWriteLock keeps a connection inside an open transaction until
 * release.
 */
#include "test_database.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

#include "postgres_cluster.h"

StoreKind store_under_test() {
    const char *store = std::getenv("GLORBIX_TEST_STORE");
    // An unset variable or any value other than exactly "postgresql" gives SQLite.
    return store && std::string(store) == "postgresql" ? StoreKind::postgresql : StoreKind::sqlite;
}

std::string name_of(StoreKind kind) {
    return kind == StoreKind::postgresql ? "PostgreSQL" : "SQLite";
}

TempDir::TempDir() {
    // mkdtemp fills in the six X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/glorbix-server-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::filesystem::remove_all(path_);
}

std::string shared_postgres_admin_uri() {
    static std::once_flag started;
    static std::unique_ptr<PostgresCluster> own;
    static std::string uri;
    // The first caller reads the URI that the run-wide server wrote; when that file is missing or
    // its first line is empty, this process starts a cluster of its own, kept alive in `own`.
    // Concurrent callers wait here, then share the one URI.
    std::call_once(started, [] {
        std::ifstream shared(std::string(GLORBIX_TEST_POSTGRES_DIR) + "/uri");
        if (!std::getline(shared, uri) || uri.empty()) {
            own = std::make_unique<PostgresCluster>();
            uri = own->uri("postgres");
        }
    });
    return uri;
}

namespace {

// The admin URI with another database name.
std::string uri_of_database(const std::string &name) {
    std::string admin = shared_postgres_admin_uri();
    return admin.substr(0, admin.rfind('/') + 1) + name;
}

std::vector<Row> sqlite_rows(const std::string &path) {
    sqlite3 *db = nullptr;
    std::vector<Row> rows;
    // Opened read-only, so a missing file is not created; a failure to open or prepare just leaves
    // the result empty.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *query = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, score FROM scores ORDER BY id", -1, &query, nullptr);
        while (query && sqlite3_step(query) == SQLITE_ROW) {
            auto name = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
            // Uses the byte count, so the whole text is kept; a NULL name becomes "".
            rows.push_back({std::string(name ? name : "", sqlite3_column_bytes(query, 0)),
                            sqlite3_column_int(query, 1)});
        }
        sqlite3_finalize(query);
    }
    // Runs even when the open failed, because sqlite3_open_v2 can still hand back a handle that
    // has to be freed.
    sqlite3_close(db);
    return rows;
}

std::vector<Row> postgres_rows(const std::string &uri) {
    std::vector<Row> rows;
    PGconn *conn = PQconnectdb(uri.c_str());
    PGresult *result = PQexec(conn, "SELECT name, score FROM scores ORDER BY id");
    // A failed connection or query yields no rows rather than an exception; the score arrives as
    // text and goes through atoi.
    if (PQresultStatus(result) == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(result); ++i)
            rows.push_back({std::string(PQgetvalue(result, i, 0), PQgetlength(result, i, 0)),
                            std::atoi(PQgetvalue(result, i, 1))});
    PQclear(result);
    PQfinish(conn);
    return rows;
}

} // namespace

TestDatabase::TestDatabase(StoreKind kind) : kind_(kind) {
    if (kind_ == StoreKind::sqlite) {
        location_ = dir_.file("scores.db");
        return;
    }
    // The pid keeps test processes that share the server apart, and the counter keeps this
    // process's databases apart: pid 4120's third is glorbix_test_4120_3.
    static std::atomic<int> count{0};
    name_ = "glorbix_test_" + std::to_string(getpid()) + "_" + std::to_string(++count);
    run_sql(shared_postgres_admin_uri(), "CREATE DATABASE " + name_);
    location_ = uri_of_database(name_);
}

TestDatabase::~TestDatabase() {
    // name_ is set only for PostgreSQL; a SQLite file goes away with dir_.
    if (name_.empty())
        return;
    try {
        // WITH (FORCE) ends sessions still connected to the database, for example a server under
        // test, which would otherwise make the drop fail.
        run_sql(shared_postgres_admin_uri(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::runtime_error &) {
        // The cluster is removed at the end of the run anyway.
    }
}

std::vector<Row> rows_in(const std::string &location) {
    // rfind(prefix, 0) == 0 tests for a prefix; anything else is taken as a SQLite path.
    bool postgres =
        location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
    return postgres ? postgres_rows(location) : sqlite_rows(location);
}

void TestDatabase::run(const std::string &sql) const {
    if (kind_ == StoreKind::postgresql)
        return run_sql(location_, sql);
    sqlite3 *db = nullptr;
    char *message = nullptr;
    // The 10000 ms busy timeout lets a statement wait for another connection's write lock instead
    // of failing at once with SQLITE_BUSY; && skips the later steps once one fails.
    bool ran = sqlite3_open(location_.c_str(), &db) == SQLITE_OK &&
               sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
               sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    // Taken before the close, because the message belongs to the connection.
    std::string why = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    if (!ran)
        throw std::runtime_error(sql + ": " + why);
}

std::string TestDatabase::value(const std::string &sql) const {
    std::string value;
    bool ran = false;
    std::string why;
    if (kind_ == StoreKind::postgresql) {
        PGconn *conn = PQconnectdb(location_.c_str());
        PGresult *result = PQexec(conn, sql.c_str());
        ran = PQresultStatus(result) == PGRES_TUPLES_OK;
        // Zero rows counts as success and leaves the value empty.
        if (ran && PQntuples(result) > 0)
            value = PQgetvalue(result, 0, 0);
        why = PQerrorMessage(conn);
        PQclear(result);
        PQfinish(conn);
    } else {
        sqlite3 *db = nullptr;
        sqlite3_stmt *query = nullptr;
        ran = sqlite3_open(location_.c_str(), &db) == SQLITE_OK &&
              sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
              sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK;
        // Takes only the first step: the first column of the first row is read and the rest is
        // ignored; SQLITE_DONE, no row, counts as success.
        int step = ran ? sqlite3_step(query) : SQLITE_ERROR;
        ran = step == SQLITE_ROW || step == SQLITE_DONE;
        if (step == SQLITE_ROW && sqlite3_column_text(query, 0))
            value = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
        why = sqlite3_errmsg(db);
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    if (!ran)
        throw std::runtime_error(sql + ": " + why);
    return value;
}

HeldWriteLock::HeldWriteLock(const TestDatabase &database) {
    if (database.kind() == StoreKind::sqlite) {
        bool held =
            sqlite3_open(database.location().c_str(), &sqlite_) == SQLITE_OK &&
            sqlite3_busy_timeout(sqlite_, 10000) == SQLITE_OK &&
            sqlite3_exec(sqlite_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!held)
            throw std::runtime_error("cannot take the write lock of " + database.location());
        return;
    }
    postgres_ = PQconnectdb(database.location().c_str());
    // The result is that of the last command, the LOCK, so COMMAND_OK means the lock is held;
    // SHARE mode lets SELECTs through and blocks writes.
    PGresult *result = PQexec(postgres_, "BEGIN; LOCK TABLE scores IN SHARE MODE");
    bool held = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!held)
        throw std::runtime_error("cannot lock the table: " +
                                 std::string(PQerrorMessage(postgres_)));
}

void HeldWriteLock::release() {
    sqlite3_close(sqlite_); // a transaction still open is rolled back
    sqlite_ = nullptr;
    // Closing the session rolls back its transaction and frees the table lock; both close calls
    // accept null, so release can run again from the destructor.
    PQfinish(postgres_);
    postgres_ = nullptr;
}

#include "sqlite_store.h"

#include <algorithm>
#include <climits>
#include <sqlite3.h>

#include "connection_pool.h"

namespace scoreserver {

namespace {

// Ties are ranked by the row id, which SQLite hands out in commit order:
// writers, from every process on the file, commit one at a time.
const char *const schema =
    "CREATE TABLE IF NOT EXISTS scores ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " score INTEGER NOT NULL CHECK (score BETWEEN 0 AND 2147483647),"
    " submitted_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),"
    " submission_id TEXT);";
// Files written before entries had ids get the column.
const char *const has_submission_id =
    "SELECT 1 FROM pragma_table_info('scores') WHERE name = 'submission_id';";
const char *const add_submission_id = "ALTER TABLE scores ADD COLUMN submission_id TEXT;";
const char *const indexes =
    "CREATE INDEX IF NOT EXISTS scores_by_rank ON scores (score DESC, id ASC);"
    "CREATE UNIQUE INDEX IF NOT EXISTS scores_by_submission ON scores (submission_id);";

const char *const insert_sql =
    "INSERT INTO scores (name, score, submission_id) VALUES (?1, ?2, ?3);";
const char *const best_sql = "SELECT name, score FROM scores ORDER BY score DESC, id ASC LIMIT ?1;";

// Busy and locked mean another writer held on too long: worth another try.
Outcome outcome_of(int code) {
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? Outcome::unavailable
                                                              : Outcome::failed;
}

std::string column_text(sqlite3_stmt *statement, int column) {
    auto text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return std::string(text ? text : "", sqlite3_column_bytes(statement, column));
}

class SqliteConnection {
  public:
    ~SqliteConnection() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(best_);
        sqlite3_close(db_);
    }

    Outcome open(const std::string &path, int busy_ms, std::string &error) {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (code != SQLITE_OK)
            return fail(code, error);
        sqlite3_busy_timeout(db_, busy_ms);
        // synchronous is a setting of the connection, not of the file.
        return exec("PRAGMA synchronous=FULL;", error);
    }

    // The first connection of the server puts the file in WAL mode and
    // creates or extends the table.
    Outcome prepare_file(std::string &error) {
        Outcome outcome = exec("PRAGMA journal_mode=WAL;", error);
        if (outcome != Outcome::ok)
            return outcome;
        // WAL cannot be switched on for some files (in memory, some file systems).
        if (single_text("PRAGMA journal_mode;") != "wal") {
            error = "the database cannot be put in WAL mode";
            return Outcome::failed;
        }
        if ((outcome = exec("BEGIN IMMEDIATE;", error)) != Outcome::ok)
            return outcome;
        if ((outcome = exec(schema, error)) == Outcome::ok &&
            (single_text(has_submission_id) == "1" ||
             (outcome = exec(add_submission_id, error)) == Outcome::ok) &&
            (outcome = exec(indexes, error)) == Outcome::ok &&
            (outcome = exec("COMMIT;", error)) == Outcome::ok)
            return Outcome::ok;
        rollback();
        return outcome;
    }

    Outcome commit(const std::vector<Entry> &batch, std::vector<RowResult> &results,
                   std::string &error) {
        results.clear();
        Outcome outcome = exec("BEGIN IMMEDIATE;", error);
        if (outcome != Outcome::ok)
            return outcome;
        for (const Entry &entry : batch) {
            int code = insert(entry);
            if (code == SQLITE_DONE)
                results.push_back(RowResult::stored);
            else if (code == SQLITE_CONSTRAINT_UNIQUE)
                results.push_back(RowResult::duplicate); // the only unique column is the id
            else if ((code & 0xff) == SQLITE_CONSTRAINT)
                results.push_back(RowResult::rejected); // the statement alone is undone
            else {
                outcome = fail(code, error);
                rollback();
                return outcome;
            }
        }
        // When COMMIT returns, the log holding the batch has been synchronised.
        if ((outcome = exec("COMMIT;", error)) != Outcome::ok)
            rollback();
        return outcome;
    }

    Outcome best(int count, std::vector<Entry> &entries, std::string &error) {
        entries.clear();
        int code = prepared(best_, best_sql);
        if (code == SQLITE_OK)
            code = sqlite3_bind_int(best_, 1, count);
        while (code == SQLITE_OK && (code = sqlite3_step(best_)) == SQLITE_ROW) {
            entries.push_back({column_text(best_, 0), sqlite3_column_int(best_, 1), ""});
            code = SQLITE_OK;
        }
        if (best_)
            sqlite3_reset(best_);
        return code == SQLITE_DONE ? Outcome::ok : fail(code, error);
    }

    Outcome ping(std::string &error) { return exec("SELECT 1 FROM scores LIMIT 1;", error); }

    // A lock held by another writer is waited for until `deadline` at most.
    void wait_for_locks_until(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        sqlite3_busy_timeout(db_,
                             static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
    }

    bool still_usable() { return true; }

  private:
    Outcome exec(const char *sql, std::string &error) {
        char *message = nullptr;
        int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
        if (code == SQLITE_OK)
            return Outcome::ok;
        error = message ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        return outcome_of(code);
    }

    Outcome fail(int code, std::string &error) {
        error = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        return outcome_of(code);
    }

    void rollback() {
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    }

    // The first value of the first row, or "" when there is none.
    std::string single_text(const char *sql) {
        sqlite3_stmt *query = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db_, sql, -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            value = column_text(query, 0);
        sqlite3_finalize(query);
        return value;
    }

    // Statements are prepared once per connection and kept.
    int prepared(sqlite3_stmt *&statement, const char *sql) {
        if (statement)
            return SQLITE_OK;
        return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    }

    // SQLITE_DONE, or the extended code of the failure.
    int insert(const Entry &entry) {
        int code = prepared(insert_, insert_sql);
        if (code != SQLITE_OK)
            return code;
        sqlite3_bind_text(insert_, 1, entry.name.data(), static_cast<int>(entry.name.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(insert_, 2, entry.score);
        if (entry.id.empty()) // entries without an id never clash
            sqlite3_bind_null(insert_, 3);
        else
            sqlite3_bind_text(insert_, 3, entry.id.data(), static_cast<int>(entry.id.size()),
                              SQLITE_TRANSIENT);
        code = sqlite3_step(insert_);
        if (code != SQLITE_DONE)
            code = sqlite3_extended_errcode(db_);
        sqlite3_reset(insert_);
        return code;
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *best_ = nullptr;
};

class SqliteStore : public ScoreStore {
  public:
    SqliteStore(const std::string &path, const StoreOptions &options)
        : patience_(options.patience),
          pool_(options.connections,
                [path, busy_ms = static_cast<int>(options.patience.count())](
                    Clock::time_point, std::unique_ptr<SqliteConnection> &connection,
                    std::string &error) {
                    connection = std::make_unique<SqliteConnection>();
                    return connection->open(path, busy_ms, error);
                }) {}

    Outcome prepare_file(std::string &error) {
        Lease connection;
        Outcome outcome = pool_.acquire(Clock::now() + patience_, connection, error);
        return outcome == Outcome::ok ? connection->prepare_file(error) : outcome;
    }

    Outcome commit(const std::vector<Entry> &batch, Clock::time_point deadline,
                   std::vector<RowResult> &results, std::string &error) override {
        Lease connection;
        Outcome outcome = pool_.acquire(deadline, connection, error);
        if (outcome != Outcome::ok)
            return outcome;
        connection->wait_for_locks_until(deadline);
        return connection->commit(batch, results, error);
    }

    Outcome best(int count, Clock::time_point deadline, std::vector<Entry> &entries,
                 std::string &error) override {
        Lease connection;
        Outcome outcome = pool_.acquire(deadline, connection, error);
        if (outcome != Outcome::ok)
            return outcome;
        connection->wait_for_locks_until(deadline);
        return connection->best(count, entries, error);
    }

    Outcome ping(Clock::time_point deadline, std::string &error) override {
        Lease connection;
        Outcome outcome = pool_.acquire(deadline, connection, error);
        return outcome == Outcome::ok ? connection->ping(error) : outcome;
    }

  private:
    using Lease = ConnectionPool<SqliteConnection>::Lease;
    const std::chrono::milliseconds patience_;
    ConnectionPool<SqliteConnection> pool_;
};

} // namespace

Outcome open_sqlite_store(const std::string &path, const StoreOptions &options,
                          std::unique_ptr<ScoreStore> &store, std::string &error) {
    auto sqlite = std::make_unique<SqliteStore>(path, options);
    Outcome outcome = sqlite->prepare_file(error);
    if (outcome == Outcome::ok)
        store = std::move(sqlite);
    return outcome;
}

} // namespace scoreserver

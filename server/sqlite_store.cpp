#include "sqlite_store.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>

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
const char *const entry_with_id_sql = "SELECT name, score FROM scores WHERE submission_id = ?1;";

// The longest the health check waits for the write lock; the check as a
// whole has about a second.
constexpr std::chrono::milliseconds health_busy_cap{800};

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
        sqlite3_finalize(entry_with_id_);
        sqlite3_close(db_);
    }

    // Opens the file for reading and writing, creating it when `create`.
    Outcome open(const std::string &path, int busy_ms, bool create, std::string &error) {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
        int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (code != SQLITE_OK)
            return fail(code, error);
        // SQLite quietly opens a file it may not write read-only: every
        // commit would fail.
        if (sqlite3_db_readonly(db_, "main") == 1) {
            error = "the database file cannot be written by this user";
            return Outcome::failed;
        }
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
            RowResult result = RowResult::stored;
            int code = insert(entry);
            if (code == SQLITE_CONSTRAINT_UNIQUE) { // the only unique column is the id
                code = compare_with_stored(entry, result);
            } else if (code != SQLITE_DONE && (code & 0xff) == SQLITE_CONSTRAINT) {
                result = RowResult::rejected; // the statement alone is undone
                code = SQLITE_DONE;
            }
            if (code != SQLITE_DONE) {
                outcome = fail(code, error);
                rollback();
                return outcome;
            }
            results.push_back(result);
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

    // Takes the write lock and lets go of it at once.
    Outcome try_write(std::string &error) {
        Outcome outcome = exec("BEGIN IMMEDIATE;", error);
        rollback();
        return outcome;
    }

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

    // Of an entry whose id is taken: whether it repeats the entry stored
    // under the id. SQLITE_DONE, or the code of the failure.
    int compare_with_stored(const Entry &entry, RowResult &result) {
        int code = prepared(entry_with_id_, entry_with_id_sql);
        if (code == SQLITE_OK)
            code = sqlite3_bind_text(entry_with_id_, 1, entry.id.data(),
                                     static_cast<int>(entry.id.size()), SQLITE_TRANSIENT);
        if (code == SQLITE_OK)
            code = sqlite3_step(entry_with_id_);
        if (code == SQLITE_ROW || code == SQLITE_DONE) {
            // No row cannot be, inside the transaction that just found it;
            // nothing is then taken as a repeat.
            bool same = code == SQLITE_ROW && column_text(entry_with_id_, 0) == entry.name &&
                        sqlite3_column_int(entry_with_id_, 1) == entry.score;
            result = same ? RowResult::duplicate : RowResult::conflict;
            code = SQLITE_DONE;
        }
        if (entry_with_id_)
            sqlite3_reset(entry_with_id_);
        return code;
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
    sqlite3_stmt *entry_with_id_ = nullptr;
};

// The file the server opened, told apart from one put in its place.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity &other) const {
        return device == other.device && inode == other.inode;
    }
};

bool identity_of(const std::string &path, FileIdentity &identity) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    identity = {status.st_dev, status.st_ino};
    return true;
}

class SqliteStore : public ScoreStore {
  public:
    SqliteStore(const std::string &path, const StoreOptions &options)
        : path_(path), patience_(options.patience), log_(options.log),
          pool_(options.connections,
                [this](Clock::time_point, std::unique_ptr<SqliteConnection> &connection,
                       std::string &error) {
                    return open_connection(static_cast<int>(patience_.count()), connection, error);
                }) {}

    // Creates the file when missing, then notes which file it is.
    Outcome prepare_file(std::string &error) {
        Lease connection;
        Outcome outcome = pool_.acquire(Clock::now() + patience_, connection, error);
        if (outcome == Outcome::ok)
            outcome = connection->prepare_file(error);
        if (outcome == Outcome::ok && !identity_of(path_, identity_)) {
            error = "the database file vanished as it was opened";
            outcome = Outcome::failed;
        }
        identified_ = outcome == Outcome::ok;
        return outcome;
    }

    Outcome commit(const std::vector<Entry> &batch, Clock::time_point deadline,
                   std::vector<RowResult> &results, std::string &error) override {
        // Committing into a file that is gone from its path loses the entry
        // at the next start, and its log may be shared with a new file there.
        if (!file_in_place(error))
            return Outcome::unavailable;
        Lease connection;
        Outcome outcome = pool_.acquire(deadline, connection, error);
        if (outcome != Outcome::ok)
            return outcome;
        connection->wait_for_locks_until(deadline);
        outcome = connection->commit(batch, results, error);
        if (outcome == Outcome::ok && !file_in_place(error))
            return Outcome::unavailable; // gone during the commit: not where it will be looked for
        if (outcome == Outcome::ok)
            ++commits_;
        return outcome;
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

    Outcome check_writable(Clock::time_point deadline, std::string &error) override {
        std::unique_lock<std::timed_mutex> lock(health_lock_, deadline);
        if (!lock.owns_lock()) {
            error = "another health check is still under way";
            return Outcome::unavailable;
        }
        if (!file_in_place(error))
            return Outcome::failed;
        Outcome outcome = Outcome::ok;
        if (!health_connection_)
            outcome = open_connection(0, health_connection_, error);
        if (outcome != Outcome::ok) {
            health_connection_.reset();
            return outcome;
        }
        unsigned long long commits = commits_;
        health_connection_->wait_for_locks_until(
            std::min(deadline, Clock::now() + health_busy_cap));
        outcome = health_connection_->try_write(error);
        // A busy stream of this server's own commits may keep the lock
        // taken at every try; that they went through answers the question.
        if (outcome == Outcome::unavailable && commits_ != commits)
            return Outcome::ok;
        return outcome;
    }

  private:
    using Lease = ConnectionPool<SqliteConnection>::Lease;

    // The first connection creates the file; the later ones open the same
    // file only, never one put in its place or a new empty one.
    Outcome open_connection(int busy_ms, std::unique_ptr<SqliteConnection> &connection,
                            std::string &error) {
        if (identified_ && !file_in_place(error))
            return Outcome::unavailable;
        connection = std::make_unique<SqliteConnection>();
        return connection->open(path_, busy_ms, !identified_, error);
    }

    // Whether the path still names the file the server opened; says so in
    // the log, once, when that changes.
    bool file_in_place(std::string &error) {
        FileIdentity now;
        bool in_place = identity_of(path_, now) && now == identity_;
        bool was_moved = moved_.exchange(!in_place);
        if (!in_place) {
            error = "the database file was deleted or replaced while the server ran";
            if (!was_moved)
                log_("glorbix-server: " + path_ + ": " + error +
                     "; no score is taken until it is put back or the server is restarted");
        } else if (was_moved) {
            log_("glorbix-server: " + path_ + ": the database file is back in its place");
        }
        return in_place;
    }

    const std::string path_;
    const std::chrono::milliseconds patience_;
    const std::function<void(const std::string &)> log_;
    FileIdentity identity_;   // of the file opened at the start
    bool identified_ = false; // identity_ is known: set before any other thread uses the store
    std::atomic<bool> moved_{false};
    std::atomic<unsigned long long> commits_{0}; // commits that went through
    ConnectionPool<SqliteConnection> pool_;
    std::timed_mutex health_lock_; // guards health_connection_
    std::unique_ptr<SqliteConnection> health_connection_;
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

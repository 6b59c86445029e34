#include "storage.h"

#include <sqlite3.h>

namespace scoreserver {

namespace {

// A prepared statement that finalises itself.
class Statement {
  public:
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return stmt_; }

  private:
    sqlite3_stmt *stmt_ = nullptr;
};

const char *schema = "CREATE TABLE IF NOT EXISTS scores ("
                     " id INTEGER PRIMARY KEY AUTOINCREMENT," // submission order
                     " name TEXT NOT NULL,"
                     " score INTEGER NOT NULL CHECK (score BETWEEN 0 AND 2147483647),"
                     " submitted_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));"
                     "CREATE INDEX IF NOT EXISTS scores_by_rank ON scores (score DESC, id ASC);";

} // namespace

ScoreStore::~ScoreStore() {
    sqlite3_close(db_);
}

bool ScoreStore::exec(const char *sql, std::string &error) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

bool ScoreStore::open(const std::string &path, std::string &error) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        error = db_ ? sqlite3_errmsg(db_) : "out of memory";
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", error) || !exec(schema, error))
        return false;
    // WAL cannot be switched on for some files (in memory, some file systems).
    Statement mode(db_, "PRAGMA journal_mode;");
    const unsigned char *journal = nullptr;
    if (mode.get() && sqlite3_step(mode.get()) == SQLITE_ROW)
        journal = sqlite3_column_text(mode.get(), 0); // null when out of memory
    if (!journal || std::string(reinterpret_cast<const char *>(journal)) != "wal") {
        error = "the database cannot be put in WAL mode";
        return false;
    }
    return true;
}

bool ScoreStore::add(const Entry &entry, std::string &error) {
    // One statement in autocommit mode is one transaction: when step
    // returns SQLITE_DONE the commit (and its fsync) is over.
    Statement insert(db_, "INSERT INTO scores (name, score) VALUES (?1, ?2);");
    if (!insert.get() ||
        sqlite3_bind_text(insert.get(), 1, entry.name.data(), static_cast<int>(entry.name.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_int(insert.get(), 2, entry.score) != SQLITE_OK ||
        sqlite3_step(insert.get()) != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool ScoreStore::best(int count, std::vector<Entry> &entries, std::string &error) {
    entries.clear();
    Statement query(db_, "SELECT name, score FROM scores ORDER BY score DESC, id ASC LIMIT ?1;");
    if (!query.get() || sqlite3_bind_int(query.get(), 1, count) != SQLITE_OK) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    int step;
    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
        auto text = reinterpret_cast<const char *>(sqlite3_column_text(query.get(), 0));
        int length = sqlite3_column_bytes(query.get(), 0);
        entries.push_back(
            {std::string(text ? text : "", length), sqlite3_column_int(query.get(), 1)});
    }
    if (step != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

} // namespace scoreserver

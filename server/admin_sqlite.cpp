// `glorbix-server admin` on a SQLite file that servers may be writing to:
// writes wait for their lock, and a backup copies the file page by page
// through SQLite's online backup while they go on.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "admin_database.h"

namespace scoreserver {

namespace {

// How long a statement waits for servers' writes to let go of the lock.
constexpr int busy_ms = 10000;

// "$1" as SQLite numbers its parameters: "?1".
std::string sqlite_parameters(const std::string &sql) {
    std::string out = sql;
    for (std::size_t at = 0; (at = out.find('$', at)) != std::string::npos; ++at)
        out[at] = '?';
    return out;
}

// Makes `path` hold what is written to a fresh file beside it, or nothing changes.
bool sync_and_rename(const std::string &temporary, const std::string &path, std::string &error) {
    int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

class SqliteAdminDatabase : public AdminDatabase {
  public:
    using AdminDatabase::run;
    ~SqliteAdminDatabase() override { sqlite3_close(db_); }

    bool open(const std::string &path, std::string &error) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            error = db_ ? sqlite3_errmsg(db_) : "out of memory";
            return false;
        }
        sqlite3_busy_timeout(db_, busy_ms);
        return run("PRAGMA synchronous=FULL", {}, error);
    }

    bool each_row(const std::string &sql, const std::vector<Value> &parameters,
                  const RowHandler &handle, std::string &error) override {
        sqlite3_stmt *statement = nullptr;
        int code = sqlite3_prepare_v2(db_, sqlite_parameters(sql).c_str(), -1, &statement, nullptr);
        for (std::size_t i = 0; code == SQLITE_OK && i < parameters.size(); ++i)
            code =
                parameters[i]
                    ? sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i]->data(),
                                        static_cast<int>(parameters[i]->size()), SQLITE_TRANSIENT)
                    : sqlite3_bind_null(statement, static_cast<int>(i + 1));
        std::vector<Value> row;
        while (code == SQLITE_OK || code == SQLITE_ROW) {
            code = sqlite3_step(statement);
            if (code != SQLITE_ROW)
                break;
            row.clear();
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                auto text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
                row.push_back(
                    text ? Value(std::string(text, sqlite3_column_bytes(statement, column)))
                         : std::nullopt);
            }
            handle(row);
        }
        sqlite3_finalize(statement);
        if (code == SQLITE_DONE)
            return true;
        error = sqlite3_errmsg(db_);
        return false;
    }

    bool begin(std::string &error) override { return run("BEGIN IMMEDIATE", {}, error); }
    bool begin_snapshot(std::string &error) override { return run("BEGIN", {}, error); }

    std::string tie_order() const override { return "id"; }
    std::string time_text() const override { return "submitted_at"; }
    std::string time_value(int n) const override {
        return "strftime('%Y-%m-%dT%H:%M:%fZ', $" + std::to_string(n) + ")";
    }

    bool backup(const std::string &file, bool &, std::string &error) override {
        std::string temporary = file + ".partial";
        sqlite3 *copy = nullptr;
        int code = sqlite3_open_v2(temporary.c_str(), &copy,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_backup *backup =
            code == SQLITE_OK ? sqlite3_backup_init(copy, "main", db_, "main") : nullptr;
        if (backup) {
            // Every page in one step, under one read transaction: in WAL mode
            // the servers' commits go on meanwhile, and the copy is the
            // database as it was when the step began.
            do {
                code = sqlite3_backup_step(backup, -1);
                if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
                    sqlite3_sleep(20);
            } while (code == SQLITE_OK || code == SQLITE_BUSY || code == SQLITE_LOCKED);
            sqlite3_backup_finish(backup);
        }
        if (code == SQLITE_DONE) // the copy as one file, readable without a -wal beside it
            code = sqlite3_exec(copy, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
        if (code != SQLITE_OK && code != SQLITE_DONE)
            error = copy ? sqlite3_errmsg(copy) : sqlite3_errstr(code);
        sqlite3_close(copy);
        if (code != SQLITE_OK && code != SQLITE_DONE) {
            std::remove(temporary.c_str());
            return false;
        }
        return sync_and_rename(temporary, file, error);
    }

  private:
    sqlite3 *db_ = nullptr;
};

} // namespace

std::unique_ptr<AdminDatabase> sqlite_admin_database(const std::string &path, std::string &error) {
    auto database = std::make_unique<SqliteAdminDatabase>();
    if (!database->open(path, error))
        return nullptr;
    return database;
}

} // namespace scoreserver

// The database as `glorbix-server admin` works on it: one connection to the
// SQLite file or the PostgreSQL database that servers may be using at the
// same time, plain statements with parameters $1, $2..., and what little
// the two dialects write differently.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scoreserver {

using Value = std::optional<std::string>; // a value as text; nullopt is NULL
using Rows = std::vector<std::vector<Value>>;

class AdminDatabase {
  public:
    virtual ~AdminDatabase() = default;

    // Runs one statement and hands each of its rows to `row` as it comes,
    // without holding them all. False with a one-line `error`.
    using RowHandler = std::function<void(const std::vector<Value> &row)>;
    virtual bool each_row(const std::string &sql, const std::vector<Value> &parameters,
                          const RowHandler &row, std::string &error) = 0;

    // Runs one statement; its rows in `rows`.
    bool run(const std::string &sql, const std::vector<Value> &parameters, Rows &rows,
             std::string &error) {
        rows.clear();
        return each_row(
            sql, parameters, [&rows](const std::vector<Value> &row) { rows.push_back(row); },
            error);
    }
    bool run(const std::string &sql, const std::vector<Value> &parameters, std::string &error) {
        Rows ignored;
        return run(sql, parameters, ignored, error);
    }

    // A transaction that writes: on SQLite it takes the write lock at once.
    virtual bool begin(std::string &error) = 0;
    // A transaction that reads the database as it is at its start.
    virtual bool begin_snapshot(std::string &error) = 0;
    bool commit(std::string &error) { return run("COMMIT", {}, error); }
    void roll_back() {
        std::string ignored;
        run("ROLLBACK", {}, ignored);
    }

    // How the board breaks ties of score, as an ORDER BY list after
    // "score DESC".
    virtual std::string tie_order() const = 0;
    // An entry's submission time as text, 2026-01-31T23:59:59.123Z (the
    // fraction as precise as the store keeps it).
    virtual std::string time_text() const = 0;
    // The submission time to store from such a text in parameter `n`.
    virtual std::string time_value(int n) const = 0;

    // A consistent copy of the database in `file` while servers write to
    // it. False with `error` (and `refused` for a store that has none).
    virtual bool backup(const std::string &file, bool &refused, std::string &error) = 0;
};

// Brings the database at `location` up to date as a server would (its
// tables made when missing), then connects. A SQLite file that does not
// exist is made only when `create` (import): for the other commands a
// typing error in the path must not look like an empty board. False with
// `error`.
bool open_admin_database(const std::string &location, bool create,
                         std::unique_ptr<AdminDatabase> &database, std::string &error);

std::unique_ptr<AdminDatabase> sqlite_admin_database(const std::string &path, std::string &error);
std::unique_ptr<AdminDatabase> postgres_admin_database(const std::string &uri, std::string &error);

} // namespace scoreserver

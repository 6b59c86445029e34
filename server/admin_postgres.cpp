// `glorbix-server admin` on a PostgreSQL database that servers may be
// writing to. There is no backup here: pg_dump makes a consistent one.
#include <libpq-fe.h>

#include "admin_database.h"
#include "pg_connection.h"

namespace scoreserver {

namespace {

class PostgresAdminDatabase : public AdminDatabase {
  public:
    using AdminDatabase::run;
    ~PostgresAdminDatabase() override { PQfinish(conn_); }

    bool open(const std::string &uri, std::string &error) {
        // PQconnectdb returns a connection object even on failure, so the destructor finishes it
        // in either case. A connection that succeeds sets its session to UTC before anything else
        // runs.
        conn_ = PQconnectdb(uri.c_str());
        if (PQstatus(conn_) == CONNECTION_OK)
            return run("SET TIME ZONE 'UTC'", {}, error);
        error = PQerrorMessage(conn_);
        // The libpq message is flattened to one line: trailing newlines and spaces are trimmed,
        // and inner newlines become spaces.
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        for (char &c : error)
            if (c == '\n')
                c = ' ';
        return false;
    }

    // Row by row (libpq's single-row mode), so that a whole table is never
    // held at once; every result is read to the end.
    bool each_row(const std::string &sql, const std::vector<Value> &parameters,
                  const RowHandler &handle, std::string &error) override {
        std::vector<const char *> values;
        // A null Value becomes a null pointer, which libpq sends as SQL NULL. All parameters are
        // sent as text, and the pointers borrow from parameters for the duration of the call.
        for (const Value &value : parameters)
            values.push_back(value ? value->c_str() : nullptr);
        if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0)) {
            error = "the connection to PostgreSQL broke";
            return false;
        }
        // Single-row mode has to be chosen right after the send, before the first PQgetResult.
        PQsetSingleRowMode(conn_);
        bool ok = true;
        std::vector<Value> row;
        // The loop runs until PQgetResult returns null. After an error it keeps reading results,
        // so the connection is ready for the next query.
        while (PgResult result{PQgetResult(conn_)}) {
            const pg_result *rows = result.get();
            ExecStatusType status = PQresultStatus(rows);
            if (status == PGRES_SINGLE_TUPLE) {
                row.clear();
                for (int column = 0; column < PQnfields(rows); ++column)
                    row.push_back(PQgetisnull(rows, 0, column)
                                      ? std::nullopt
                                      : Value(std::string(PQgetvalue(rows, 0, column),
                                                          PQgetlength(rows, 0, column))));
                // Rows that arrive after an error are read but never passed to handle.
                if (ok)
                    handle(row);
            } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && ok) {
                error = message_of(rows);
                ok = false;
            }
        }
        // A connection can drop without any result reporting an error, so its status is checked
        // after the results are drained.
        if (ok && PQstatus(conn_) != CONNECTION_OK) {
            error = "the connection to PostgreSQL broke";
            ok = false;
        }
        return ok;
    }

    bool begin(std::string &error) override { return run("BEGIN", {}, error); }
    bool begin_snapshot(std::string &error) override {
        return run("BEGIN ISOLATION LEVEL REPEATABLE READ", {}, error);
    }

    std::string tie_order() const override { return "submitted_at, id"; }
    std::string time_text() const override {
        // Renders submitted_at in UTC with microseconds and a trailing Z.
        return "to_char(submitted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')";
    }
    // For example, time_value(3) gives CAST($3 AS TIMESTAMP WITH TIME ZONE), which reads a text
    // parameter as a timestamp.
    std::string time_value(int n) const override {
        return "CAST($" + std::to_string(n) + " AS TIMESTAMP WITH TIME ZONE)";
    }

    bool backup(const std::string &, bool &refused, std::string &error) override {
        // Setting refused lets the caller tell a refusal apart from a failed backup.
        refused = true;
        error = "backup copies a SQLite file; back up PostgreSQL with pg_dump (see "
                "glorbix-server(8))";
        return false;
    }

  private:
    pg_conn *conn_ = nullptr;
};

} // namespace

std::unique_ptr<AdminDatabase> postgres_admin_database(const std::string &uri, std::string &error) {
    auto database = std::make_unique<PostgresAdminDatabase>();
    // On failure the object is destroyed, which finishes its connection, and null is returned with
    // error set.
    if (!database->open(uri, error))
        return nullptr;
    return database;
}

} // namespace scoreserver

#include "postgres_store.h"

#include <algorithm>
#include <atomic>
#include <libpq-fe.h>
#include <mutex>
#include <numeric>
#include <thread>

#include "connection_pool.h"
#include "pg_connection.h"

namespace scoreserver {

namespace {

// Ties are ranked by when the database took them: the time of their
// transaction, then the id it handed out. Rows committed together share the
// time and keep the order they were sent in.
const std::vector<PgStatement> schema = {
    {"CREATE TABLE IF NOT EXISTS scores ("
     " id BIGSERIAL PRIMARY KEY,"
     " name TEXT NOT NULL,"
     " score INTEGER NOT NULL CHECK (score >= 0),"
     " submitted_at TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT CURRENT_TIMESTAMP,"
     " submission_id VARCHAR(32) CONSTRAINT scores_submission_unique UNIQUE)"},
    {"CREATE INDEX IF NOT EXISTS scores_by_rank ON scores (score DESC, submitted_at, id)"},
};
const char *const insert_sql =
    "INSERT INTO scores (name, score, submission_id) VALUES ($1, $2, $3)";
const char *const best_sql =
    "SELECT name, score FROM scores ORDER BY score DESC, submitted_at, id LIMIT $1";
const char *const entries_with_ids_sql =
    "SELECT submission_id, name, score FROM scores WHERE submission_id IN ";
// A write that writes nothing: it needs the right to insert, a database
// that takes writes, and the lock an insert takes on the table.
const char *const insert_nothing_sql = "INSERT INTO scores (name, score) SELECT '', 0 WHERE false";

// Tries of one batch that the database aborts as a serialisation failure
// (distributed engines do so under contention).
constexpr int serialisation_tries = 5;

// "($n, $n+1, ...)": `count` parameters, after `parameters` others.
std::string parameter_list(std::size_t parameters, std::size_t count) {
    std::string values = "(";
    for (std::size_t n = parameters + 1; n <= parameters + count; ++n)
        values += "$" + std::to_string(n) + (n < parameters + count ? ", " : ")");
    return values;
}

bool is_serialisation_failure(const std::string &state) {
    return state == "40001" || state == "40P01";
}

// Failures that pass: the connection, a restart, too many clients, a
// transaction the database gave up on. Any other is an answer that holds.
Outcome outcome_of(const std::string &state) {
    std::string kind = state.substr(0, 2);
    bool passing = state.empty() || kind == "08" || kind == "57" || kind == "53" || kind == "40" ||
                   state == "55P03" || state == "25006";
    return passing ? Outcome::unavailable : Outcome::failed;
}

bool is_duplicate_id(const pg_result *result) {
    if (sqlstate_of(result) != "23505")
        return false;
    const char *constraint = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
    return constraint && std::string(constraint) == "scores_submission_unique";
}

// The first result that is not a success, or results.size().
std::size_t first_failure(const std::vector<PgResult> &results) {
    for (std::size_t i = 0; i < results.size(); ++i) {
        ExecStatusType status = PQresultStatus(results[i].get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return i;
    }
    return results.size();
}

class PostgresStore : public ScoreStore {
  public:
    PostgresStore(const std::string &uri, const StoreOptions &options)
        : uri_(uri), patience_(options.patience),
          pool_(options.connections,
                [this](Clock::time_point deadline, std::unique_ptr<PgConnection> &connection,
                       std::string &error) {
                    return open_connection(deadline, connection, error);
                }) {}

    // From now on a login the database refuses passes like an outage (a
    // password being changed): the calls answer unavailable.
    void started() { started_ = true; }

    Outcome create_schema(std::string &error) {
        Outcome outcome = Outcome::failed;
        // Servers started together may race to create it: the loser tries again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<PgResult> results;
            std::string state;
            outcome = run(schema, results, Clock::now() + patience_, state, error);
            if (state != "23505" && state != "42P07" && state != "42710")
                return outcome;
        }
        return outcome;
    }

    Outcome commit(const std::vector<Entry> &batch, Clock::time_point deadline,
                   std::vector<RowResult> &results, std::string &error) override {
        results.assign(batch.size(), RowResult::stored);
        std::vector<std::size_t> rows(batch.size()); // those still to insert
        std::iota(rows.begin(), rows.end(), 0);
        std::vector<std::string> scores;
        for (const Entry &entry : batch)
            scores.push_back(std::to_string(entry.score));

        Lease connection;
        Outcome outcome = pool_.acquire(deadline, connection, error);
        // All rows go in one INSERT; when the database refuses one, the
        // batch goes again a statement a row, which names the row.
        bool row_by_row = false;
        std::vector<std::size_t> repeated; // rows whose id was taken: read what is stored
        for (int tries = 1; outcome == Outcome::ok && (!rows.empty() || !repeated.empty());) {
            std::vector<PgResult> answers;
            if (!connection->run(transaction(batch, scores, rows, row_by_row, repeated), answers,
                                 deadline, error)) {
                connection.discard(); // whether it committed is not known
                return Outcome::unavailable;
            }
            std::size_t failed = first_failure(answers);
            if (failed == answers.size()) {
                if (!repeated.empty()) // the result before COMMIT
                    compare_with_stored(answers[answers.size() - 2].get(), batch, repeated,
                                        results);
                return Outcome::ok;
            }
            const pg_result *answer = answers[failed].get();
            std::string state = sqlstate_of(answer);
            error = message_of(answer);
            if (!roll_back(connection, deadline))
                return Outcome::unavailable;
            bool refused = state.rfind("23", 0) == 0;
            if (refused && !row_by_row) {
                row_by_row = true;
            } else if (refused && failed > 0 && failed <= rows.size()) {
                // The batch goes again without the row the database refused.
                std::size_t row = rows[failed - 1];
                if (is_duplicate_id(answer))
                    repeated.push_back(row);
                else
                    results[row] = RowResult::rejected;
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(failed - 1));
            } else if (is_serialisation_failure(state) && tries++ < serialisation_tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(tries * 5));
            } else {
                outcome = outcome_of(state);
            }
        }
        return outcome;
    }

    Outcome best(int count, Clock::time_point deadline, std::vector<Entry> &entries,
                 std::string &error) override {
        entries.clear();
        std::string limit = std::to_string(count);
        std::vector<PgResult> results;
        std::string state;
        Outcome outcome = run({{best_sql, {limit.c_str()}}}, results, deadline, state, error);
        if (outcome != Outcome::ok)
            return outcome;
        const pg_result *rows = results[0].get();
        for (int i = 0; i < PQntuples(rows); ++i)
            entries.push_back({std::string(PQgetvalue(rows, i, 0), PQgetlength(rows, i, 0)),
                               std::atoi(PQgetvalue(rows, i, 1)), ""});
        return Outcome::ok;
    }

    Outcome check_writable(Clock::time_point deadline, std::string &error) override {
        std::unique_lock<std::timed_mutex> lock(health_lock_, deadline);
        if (!lock.owns_lock()) {
            error = "another health check is still under way";
            return Outcome::unavailable;
        }
        if (health_connection_ && !health_connection_->still_usable())
            health_connection_.reset();
        if (!health_connection_) {
            Outcome outcome = open_connection(deadline, health_connection_, error);
            if (outcome != Outcome::ok) {
                health_connection_.reset();
                return outcome;
            }
        }
        // The database gives up the insert itself before the deadline, so
        // that no statement is left waiting for a lock once the check is over.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::string timeout = std::to_string(std::max<long long>(1, left.count() * 3 / 4));
        std::vector<PgResult> results;
        if (!health_connection_->run({{"BEGIN"},
                                      {"SET LOCAL statement_timeout = " + timeout},
                                      {insert_nothing_sql},
                                      {"ROLLBACK"}},
                                     results, deadline, error)) {
            health_connection_.reset();
            return Outcome::unavailable;
        }
        std::size_t failed = first_failure(results);
        if (failed == results.size())
            return Outcome::ok;
        std::string state = sqlstate_of(results[failed].get());
        error = message_of(results[failed].get());
        std::string ignored; // the ROLLBACK was skipped with the rest of the pipeline
        if (!health_connection_->run({{"ROLLBACK"}}, results, deadline, ignored) ||
            !health_connection_->idle())
            health_connection_.reset();
        return outcome_of(state);
    }

  private:
    using Lease = ConnectionPool<PgConnection>::Lease;

    Outcome open_connection(Clock::time_point deadline, std::unique_ptr<PgConnection> &connection,
                            std::string &error) {
        connection = std::make_unique<PgConnection>();
        Outcome outcome = connection->open(uri_, deadline, error);
        return outcome == Outcome::failed && started_ ? Outcome::unavailable : outcome;
    }

    // BEGIN, an INSERT of the `rows` of `batch` (one, or one per row), a
    // SELECT of the entries stored under the ids of the `repeated` rows,
    // COMMIT.
    static std::vector<PgStatement> transaction(const std::vector<Entry> &batch,
                                                const std::vector<std::string> &scores,
                                                const std::vector<std::size_t> &rows,
                                                bool row_by_row,
                                                const std::vector<std::size_t> &repeated) {
        std::vector<PgStatement> statements = {{"BEGIN"}};
        for (std::size_t row : rows) {
            if (row_by_row || statements.size() == 1)
                statements.push_back({insert_sql});
            else // one more row of values in the same INSERT
                statements.back().sql +=
                    ", " + parameter_list(statements.back().parameters.size(), 3);
            const Entry &entry = batch[row];
            statements.back().parameters.insert(statements.back().parameters.end(),
                                                {entry.name.c_str(), scores[row].c_str(),
                                                 entry.id.empty() ? nullptr : entry.id.c_str()});
        }
        if (!repeated.empty()) {
            statements.push_back({entries_with_ids_sql + parameter_list(0, repeated.size())});
            for (std::size_t row : repeated)
                statements.back().parameters.push_back(batch[row].id.c_str());
        }
        statements.push_back({"COMMIT"});
        return statements;
    }

    // Each `repeated` row of `batch` is a repeat of the entry stored under
    // its id, found in `stored`, or a conflict with it.
    static void compare_with_stored(const pg_result *stored, const std::vector<Entry> &batch,
                                    const std::vector<std::size_t> &repeated,
                                    std::vector<RowResult> &results) {
        for (std::size_t row : repeated) {
            const Entry &entry = batch[row];
            // Deleted since the insert found it: nothing is taken as a repeat.
            results[row] = RowResult::conflict;
            for (int i = 0; i < PQntuples(stored); ++i)
                if (entry.id == PQgetvalue(stored, i, 0) &&
                    entry.name ==
                        std::string(PQgetvalue(stored, i, 1), PQgetlength(stored, i, 1)) &&
                    entry.score == std::atoi(PQgetvalue(stored, i, 2)))
                    results[row] = RowResult::duplicate;
        }
    }

    // Statements that change nothing when they fail. A connection found
    // broken is replaced once, as a restart of the database breaks every
    // idle connection at once.
    Outcome run(const std::vector<PgStatement> &statements, std::vector<PgResult> &results,
                Clock::time_point deadline, std::string &state, std::string &error) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            Lease connection;
            Outcome outcome = pool_.acquire(deadline, connection, error);
            if (outcome != Outcome::ok)
                return outcome;
            if (!connection->run(statements, results, deadline, error)) {
                connection.discard();
                continue;
            }
            std::size_t failed = first_failure(results);
            if (failed == results.size())
                return Outcome::ok;
            state = sqlstate_of(results[failed].get());
            error = message_of(results[failed].get());
            if (!connection->idle() && !roll_back(connection, deadline))
                return Outcome::unavailable;
            return outcome_of(state);
        }
        return Outcome::unavailable;
    }

    bool roll_back(Lease &connection, Clock::time_point deadline) {
        std::vector<PgResult> results;
        std::string ignored;
        if (connection->idle() ||
            (connection->run({{"ROLLBACK"}}, results, deadline, ignored) && connection->idle()))
            return true;
        connection.discard();
        return false;
    }

    const std::string uri_;
    const std::chrono::milliseconds patience_;
    std::atomic<bool> started_{false};
    ConnectionPool<PgConnection> pool_;
    std::timed_mutex health_lock_; // guards health_connection_
    std::unique_ptr<PgConnection> health_connection_;
};

} // namespace

bool is_postgres_uri(const std::string &location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

Outcome open_postgres_store(const std::string &uri, const StoreOptions &options,
                            std::unique_ptr<ScoreStore> &store, std::string &error) {
    auto postgres = std::make_unique<PostgresStore>(uri, options);
    Outcome outcome = postgres->create_schema(error);
    if (outcome != Outcome::ok)
        return outcome;
    postgres->started();
    store = std::move(postgres);
    return outcome;
}

} // namespace scoreserver

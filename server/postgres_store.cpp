#include "postgres_store.h"

#include <algorithm>
#include <atomic>
#include <libpq-fe.h>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>

#include "board_sql.h"
#include "connection_pool.h"
#include "pg_connection.h"
#include "tickets.h"

namespace scoreserver {

namespace {

// Ties are ranked by when the database took them: the time of their
// transaction, then the id it handed out. Rows committed together share the
// time and keep the order they were sent in. The table as first made, then
// what was added since, for databases made before: a public id for each
// entry, drawn by the database (also for entries that a server of an older
// version still stores), and the round of a verified entry (its ticket,
// seed, rules version and log); NULL there for an unverified one. The
// tickets not yet used: issued_at in milliseconds since 1970 by the
// database's clock. One transaction, and the table locked against a second
// server doing the same at once.
#define NOW_MS "CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)"
const std::vector<PgStatement> schema = {
    {"BEGIN"},
    {"CREATE TABLE IF NOT EXISTS scores ("
     " id BIGSERIAL PRIMARY KEY,"
     " name TEXT NOT NULL,"
     " score INTEGER NOT NULL CHECK (score >= 0),"
     " submitted_at TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT CURRENT_TIMESTAMP,"
     " submission_id VARCHAR(32) CONSTRAINT scores_submission_unique UNIQUE)"},
    {"LOCK TABLE scores IN SHARE ROW EXCLUSIVE MODE"},
    {"ALTER TABLE scores ADD COLUMN IF NOT EXISTS public_id VARCHAR(16)"
     " DEFAULT substr(md5(CAST(gen_random_uuid() AS TEXT)), 1, 16)"},
    {"ALTER TABLE scores ADD COLUMN IF NOT EXISTS round VARCHAR(32)"},
    {"ALTER TABLE scores ADD COLUMN IF NOT EXISTS seed BIGINT"},
    {"ALTER TABLE scores ADD COLUMN IF NOT EXISTS rules INTEGER"},
    {"ALTER TABLE scores ADD COLUMN IF NOT EXISTS log TEXT"},
    // Moderation: an entry an operator took off the board (it is kept),
    // the client's address (kept for --keep-addresses days), the bans (a
    // name ban's value in lower case) and the audit log of the operators'
    // actions, only ever appended to.
    {"ALTER TABLE scores ADD COLUMN IF NOT EXISTS hidden INTEGER NOT NULL DEFAULT 0"},
    {"ALTER TABLE scores ADD COLUMN IF NOT EXISTS address TEXT"},
    {"CREATE INDEX IF NOT EXISTS scores_with_address ON scores (submitted_at)"
     " WHERE address IS NOT NULL"},
    {"CREATE TABLE IF NOT EXISTS bans ("
     " kind TEXT NOT NULL,"
     " value TEXT NOT NULL,"
     " reason TEXT NOT NULL,"
     " created_at TEXT NOT NULL,"
     " PRIMARY KEY (kind, value))"},
    {"CREATE TABLE IF NOT EXISTS audit ("
     " id BIGSERIAL PRIMARY KEY,"
     " at TEXT NOT NULL,"
     " os_user TEXT NOT NULL,"
     " action TEXT NOT NULL,"
     " target TEXT NOT NULL,"
     " reason TEXT NOT NULL)"},
    {"CREATE INDEX IF NOT EXISTS scores_by_rank ON scores (score DESC, submitted_at, id)"},
    {"CREATE INDEX IF NOT EXISTS verified_scores_by_rank ON scores (score DESC, submitted_at, id)"
     " WHERE round IS NOT NULL"},
    {"CREATE UNIQUE INDEX IF NOT EXISTS scores_by_public_id ON scores (public_id)"},
    {"CREATE UNIQUE INDEX IF NOT EXISTS scores_by_round ON scores (round)"},
    {"CREATE TABLE IF NOT EXISTS tickets ("
     " round VARCHAR(32) PRIMARY KEY,"
     " seed BIGINT NOT NULL,"
     " rules INTEGER NOT NULL,"
     " issued_at BIGINT NOT NULL)"},
    {"CREATE INDEX IF NOT EXISTS tickets_by_issue ON tickets (issued_at)"},
    // The boards of a day or a week read their entries by it.
    {"CREATE INDEX IF NOT EXISTS scores_by_time ON scores (submitted_at)"},
    {"COMMIT"},
};
// A verified entry uses up its ticket as it is stored: the round of a
// stored entry is unique.
const char *const insert_sql =
    "INSERT INTO scores (name, score, submission_id, round, seed, rules,"
    " log, public_id, address) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)";
// The board's entries from $2 on, $1 of them; a period's start in $3.
std::string ranked_sql(const BoardFilter &filter) {
    return "SELECT name, score, public_id, round IS NOT NULL FROM scores" + board_where(filter) +
           " ORDER BY score DESC, submitted_at, id LIMIT $1 OFFSET $2";
}
// How many entries of the board rank before the one whose public id is $1;
// a period's start in $2. No row when that one is not on the board.
std::string position_sql(BoardFilter filter) {
    return board_position_sql(std::move(filter), "$1",
                              "(o.submitted_at, o.id) < (me.submitted_at, me.id)");
}
const char *const entries_with_ids_sql =
    "SELECT submission_id, name, score, round FROM scores WHERE submission_id IN ";
const char *const issue_sql =
    "INSERT INTO tickets (round, seed, rules, issued_at) VALUES ($1, $2, $3, " NOW_MS ")";
const char *const purge_sql = "DELETE FROM tickets WHERE round IN (SELECT round FROM tickets"
                              " WHERE issued_at < " NOW_MS " - CAST($1 AS BIGINT) LIMIT $2)";
// The tickets of several rounds, and the entries stored with them: $1 is
// their ids joined by commas (an id is 32 hex digits).
const char *const tickets_sql = "SELECT round, seed, rules, " NOW_MS " - issued_at FROM tickets"
                                " WHERE round = ANY (string_to_array($1, ','))";
const char *const entries_with_rounds_sql = "SELECT submission_id, name, score, round FROM scores"
                                            " WHERE round = ANY (string_to_array($1, ','))";
const char *const stored_round_sql = "SELECT name, score, seed, rules, log FROM scores"
                                     " WHERE public_id = $1 AND round IS NOT NULL AND hidden = 0";
const char *const bans_sql = "SELECT kind, value FROM bans";
const char *const forget_addresses_sql =
    "UPDATE scores SET address = NULL WHERE address IS NOT NULL"
    " AND submitted_at < CURRENT_TIMESTAMP - CAST($1 AS INTEGER) * INTERVAL '1 day'";
const char *const verified_sql = "SELECT id, public_id, name, score, seed, rules, log FROM scores"
                                 " WHERE round IS NOT NULL AND id > $1 ORDER BY id LIMIT $2";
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

// The row's id or round was taken by an entry stored before.
bool is_taken(const pg_result *result) {
    if (sqlstate_of(result) != "23505")
        return false;
    const char *constraint = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
    return constraint && (std::string(constraint) == "scores_submission_unique" ||
                          std::string(constraint) == "scores_by_round");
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
          pool_(
              options.connections,
              [this](Clock::time_point deadline, std::unique_ptr<PgConnection> &connection,
                     std::string &error) { return open_connection(deadline, connection, error); }) {
        for (bool period : {false, true}) {
            BoardFilter filter{options.verified_only, period ? "$3" : "", ""};
            ranked_sql_[period] = ranked_sql(filter);
            filter.since_parameter = period ? "$2" : "";
            position_sql_[period] = position_sql(filter);
        }
    }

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
        const RowTexts texts(batch);

        Lease connection;
        Outcome outcome = pool_.acquire(deadline, connection, error);
        // All rows go in one INSERT (tickets in statements of their own);
        // when the database refuses a statement of several rows, the batch
        // goes again a statement a row, which names the row.
        bool row_by_row = false;
        std::vector<std::size_t> repeated; // rows whose id or round was taken: read what is stored
        for (int tries = 1; outcome == Outcome::ok && (!rows.empty() || !repeated.empty());) {
            Transaction sent = transaction(batch, texts, rows, row_by_row, repeated);
            std::vector<PgResult> answers;
            if (!connection->run(sent.statements, answers, deadline, error)) {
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
            const std::vector<std::size_t> &culprits = sent.rows_of[failed];
            if (refused && culprits.size() == 1) {
                // The batch goes again without the row the database refused.
                std::size_t row = culprits[0];
                if (is_taken(answer))
                    repeated.push_back(row);
                else
                    results[row] = RowResult::rejected;
                rows.erase(std::find(rows.begin(), rows.end(), row));
            } else if (refused && !row_by_row) {
                row_by_row = true;
            } else if (is_serialisation_failure(state) && tries++ < serialisation_tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(tries * 5));
            } else {
                outcome = outcome_of(state);
            }
        }
        return outcome;
    }

    Outcome ranked(const BoardScope &scope, long long offset, int count, Clock::time_point deadline,
                   std::vector<Entry> &entries, std::string &error) override {
        entries.clear();
        std::string limit = std::to_string(count), from = std::to_string(offset);
        std::vector<PgResult> results;
        Outcome outcome =
            run_board_query({ranked_sql_[!scope.since.empty()], {limit.c_str(), from.c_str()}},
                            scope, deadline, results, error);
        if (outcome != Outcome::ok)
            return outcome;
        const pg_result *rows = results[0].get();
        for (int i = 0; i < PQntuples(rows); ++i) {
            Entry entry{std::string(PQgetvalue(rows, i, 0), PQgetlength(rows, i, 0)),
                        std::atoi(PQgetvalue(rows, i, 1)), ""};
            entry.public_id = PQgetvalue(rows, i, 2);
            entry.verified = PQgetvalue(rows, i, 3)[0] == 't';
            entries.push_back(std::move(entry));
        }
        return Outcome::ok;
    }

    Outcome bans(Clock::time_point deadline, std::vector<Ban> &bans, std::string &error) override {
        bans.clear();
        std::vector<PgResult> results;
        std::string state;
        Outcome outcome = run({{bans_sql}}, results, deadline, state, error);
        if (outcome != Outcome::ok)
            return outcome;
        const pg_result *rows = results[0].get();
        for (int i = 0; i < PQntuples(rows); ++i)
            bans.push_back({std::string(PQgetvalue(rows, i, 0)) == "name" ? Ban::Kind::name
                                                                          : Ban::Kind::address,
                            std::string(PQgetvalue(rows, i, 1), PQgetlength(rows, i, 1))});
        return Outcome::ok;
    }

    Outcome forget_addresses(int days, Clock::time_point deadline, std::string &error) override {
        std::string count = std::to_string(days);
        std::vector<PgResult> results;
        std::string state;
        return run({{forget_addresses_sql, {count.c_str()}}}, results, deadline, state, error);
    }

    Outcome position(const BoardScope &scope, const std::string &public_id,
                     Clock::time_point deadline, bool &found, long long &position,
                     std::string &error) override {
        std::vector<PgResult> results;
        Outcome outcome =
            run_board_query({position_sql_[!scope.since.empty()], {public_id.c_str()}}, scope,
                            deadline, results, error);
        if (outcome != Outcome::ok)
            return outcome;
        const pg_result *rows = results[0].get();
        found = PQntuples(rows) > 0;
        if (found)
            position = std::stoll(PQgetvalue(rows, 0, 0));
        return Outcome::ok;
    }

    Outcome purge_tickets(long long purge_after_ms, Clock::time_point deadline,
                          std::string &error) override {
        std::string purge_after = std::to_string(purge_after_ms),
                    most = std::to_string(max_tickets_purged);
        std::vector<PgResult> results;
        std::string state;
        return run({{purge_sql, {purge_after.c_str(), most.c_str()}}}, results, deadline, state,
                   error);
    }

    Outcome find_tickets(const std::vector<std::string> &rounds, Clock::time_point deadline,
                         std::vector<TicketState> &states, std::string &error) override {
        states.assign(rounds.size(), TicketState());
        std::string joined;
        for (const std::string &round : rounds)
            joined += (joined.empty() ? "" : ",") + round;
        std::vector<PgResult> results;
        std::string sqlstate;
        Outcome outcome =
            run({{tickets_sql, {joined.c_str()}}, {entries_with_rounds_sql, {joined.c_str()}}},
                results, deadline, sqlstate, error);
        if (outcome != Outcome::ok)
            return outcome;
        std::map<std::string, std::vector<std::size_t>> asked; // a round may be asked twice
        for (std::size_t i = 0; i < rounds.size(); ++i)
            asked[rounds[i]].push_back(i);
        const pg_result *open = results[0].get(), *used = results[1].get();
        for (int row = 0; row < PQntuples(open); ++row) {
            TicketState state;
            state.kind = TicketState::open;
            state.ticket = {PQgetvalue(open, row, 0),
                            static_cast<std::uint32_t>(std::stoll(PQgetvalue(open, row, 1))),
                            std::atoi(PQgetvalue(open, row, 2))};
            state.age_ms = std::stoll(PQgetvalue(open, row, 3));
            for (std::size_t i : asked[state.ticket.round])
                states[i] = state;
        }
        // A ticket is used once an entry with its round is stored.
        for (int row = 0; row < PQntuples(used); ++row) {
            TicketState state;
            state.kind = TicketState::used;
            state.used_by = stored_entry(used, row);
            for (std::size_t i : asked[state.used_by.round])
                states[i] = state;
        }
        return Outcome::ok;
    }

    Outcome stored_round(const std::string &public_id, Clock::time_point deadline, bool &found,
                         StoredRound &round, std::string &error) override {
        std::vector<PgResult> results;
        std::string state;
        Outcome outcome =
            run({{stored_round_sql, {public_id.c_str()}}}, results, deadline, state, error);
        if (outcome != Outcome::ok)
            return outcome;
        const pg_result *rows = results[0].get();
        found = PQntuples(rows) > 0;
        if (found)
            round = {std::string(PQgetvalue(rows, 0, 0), PQgetlength(rows, 0, 0)),
                     std::atoi(PQgetvalue(rows, 0, 1)),
                     static_cast<std::uint32_t>(std::stoll(PQgetvalue(rows, 0, 2))),
                     std::atoi(PQgetvalue(rows, 0, 3)), PQgetvalue(rows, 0, 4)};
        return Outcome::ok;
    }

    Outcome verified_entries(long long after_row, int count, Clock::time_point deadline,
                             std::vector<VerifiedEntry> &entries, std::string &error) override {
        entries.clear();
        std::string after = std::to_string(after_row), limit = std::to_string(count);
        std::vector<PgResult> results;
        std::string state;
        Outcome outcome =
            run({{verified_sql, {after.c_str(), limit.c_str()}}}, results, deadline, state, error);
        if (outcome != Outcome::ok)
            return outcome;
        const pg_result *rows = results[0].get();
        for (int i = 0; i < PQntuples(rows); ++i)
            entries.push_back(
                {std::stoll(PQgetvalue(rows, i, 0)), PQgetvalue(rows, i, 1),
                 StoredRound{std::string(PQgetvalue(rows, i, 2), PQgetlength(rows, i, 2)),
                             std::atoi(PQgetvalue(rows, i, 3)),
                             static_cast<std::uint32_t>(std::stoll(PQgetvalue(rows, i, 4))),
                             std::atoi(PQgetvalue(rows, i, 5)), PQgetvalue(rows, i, 6)}});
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

    // The numbers of a batch's entries as the texts sent for them.
    // An entry without a public id gets one drawn here.
    struct RowTexts {
        std::vector<std::string> scores, seeds, rules, public_ids;
        explicit RowTexts(const std::vector<Entry> &batch) {
            for (const Entry &entry : batch) {
                scores.push_back(std::to_string(entry.score));
                seeds.push_back(std::to_string(entry.seed));
                rules.push_back(std::to_string(entry.rules));
                public_ids.push_back(entry.public_id.empty() ? draw_public_id() : entry.public_id);
            }
        }
    };

    struct Transaction {
        std::vector<PgStatement> statements;
        std::vector<std::vector<std::size_t>> rows_of; // the rows each statement inserts
        void add(PgStatement statement, std::vector<std::size_t> rows = {}) {
            statements.push_back(std::move(statement));
            rows_of.push_back(std::move(rows));
        }
    };

    // BEGIN; the `rows` of `batch`: the entries in one INSERT (or one each),
    // each ticket in a statement of its own; a SELECT of the entries stored
    // under the ids or rounds of the `repeated` rows; COMMIT.
    static Transaction transaction(const std::vector<Entry> &batch, const RowTexts &texts,
                                   const std::vector<std::size_t> &rows, bool row_by_row,
                                   const std::vector<std::size_t> &repeated) {
        Transaction sent;
        sent.add({"BEGIN"});
        bool joinable = false; // the last statement is an INSERT more rows may join
        for (std::size_t row : rows) {
            const Entry &entry = batch[row];
            if (entry.kind == Entry::Kind::ticket) {
                sent.add(
                    {issue_sql,
                     {entry.round.c_str(), texts.seeds[row].c_str(), texts.rules[row].c_str()}},
                    {row});
                joinable = false;
                continue;
            }
            auto text_or_null = [](const std::string &text) {
                return text.empty() ? nullptr : text.c_str();
            };
            const bool verified = !entry.round.empty();
            std::vector<const char *> values = {entry.name.c_str(),
                                                texts.scores[row].c_str(),
                                                text_or_null(entry.id),
                                                text_or_null(entry.round),
                                                verified ? texts.seeds[row].c_str() : nullptr,
                                                verified ? texts.rules[row].c_str() : nullptr,
                                                verified ? entry.log.c_str() : nullptr,
                                                texts.public_ids[row].c_str(),
                                                text_or_null(entry.address)};
            if (joinable) { // one more row of values in the same INSERT
                PgStatement &insert = sent.statements.back();
                insert.sql += ", " + parameter_list(insert.parameters.size(), values.size());
                insert.parameters.insert(insert.parameters.end(), values.begin(), values.end());
                sent.rows_of.back().push_back(row);
            } else {
                sent.add({insert_sql, values}, {row});
            }
            joinable = !row_by_row;
        }
        if (!repeated.empty()) {
            PgStatement select{entries_with_ids_sql + parameter_list(0, repeated.size()) +
                               " OR round IN " + parameter_list(repeated.size(), repeated.size())};
            for (std::size_t row : repeated) // an empty id or round matches nothing stored
                select.parameters.push_back(batch[row].id.c_str());
            for (std::size_t row : repeated)
                select.parameters.push_back(batch[row].round.c_str());
            sent.add(select);
        }
        sent.add({"COMMIT"});
        return sent;
    }

    // An entry as read by a SELECT of submission_id, name, score, round.
    static Entry stored_entry(const pg_result *rows, int i) {
        Entry entry{std::string(PQgetvalue(rows, i, 1), PQgetlength(rows, i, 1)),
                    std::atoi(PQgetvalue(rows, i, 2)), PQgetvalue(rows, i, 0)};
        entry.round = PQgetvalue(rows, i, 3);
        return entry;
    }

    // Each `repeated` row of `batch` is a repeat of the entry stored under
    // its id, found in `stored`, a conflict with it, or a round whose ticket
    // another entry used.
    static void compare_with_stored(const pg_result *stored, const std::vector<Entry> &batch,
                                    const std::vector<std::size_t> &repeated,
                                    std::vector<RowResult> &results) {
        for (std::size_t row : repeated) {
            const Entry &entry = batch[row];
            // Deleted since the insert found it: nothing is taken as a repeat.
            results[row] = RowResult::conflict;
            for (int i = 0; i < PQntuples(stored); ++i) {
                Entry found = stored_entry(stored, i);
                if (!entry.id.empty() && found.id == entry.id) {
                    results[row] =
                        same_submission(found, entry) ? RowResult::duplicate : RowResult::conflict;
                    break;
                }
                if (!entry.round.empty() && found.round == entry.round)
                    results[row] = RowResult::ticket_used;
            }
        }
    }

    // One statement of a board query, given the period's start as its last
    // parameter when the scope has one.
    Outcome run_board_query(PgStatement statement, const BoardScope &scope,
                            Clock::time_point deadline, std::vector<PgResult> &results,
                            std::string &error) {
        if (!scope.since.empty())
            statement.parameters.push_back(scope.since.c_str());
        std::string state;
        return run({statement}, results, deadline, state, error);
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
    // The board's queries, over every entry [0] or a period's [1].
    std::string ranked_sql_[2], position_sql_[2];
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

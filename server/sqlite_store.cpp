#include "sqlite_store.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utility>

#include "board_sql.h"
#include "connection_pool.h"
#include "tickets.h"

namespace scoreserver {

namespace {

// Ties are ranked by the row id, which SQLite hands out in commit order:
// writers, from every process on the file, commit one at a time. The table
// as first made; the columns added since are added to files made before.
const char *const schema =
    "CREATE TABLE IF NOT EXISTS scores ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " score INTEGER NOT NULL CHECK (score BETWEEN 0 AND 2147483647),"
    " submitted_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),"
    " submission_id TEXT);";
// submission_id: the game's id of the submission. public_id: the entry's id
// on the board, drawn at random. A verified entry has the round (its
// ticket), its seed, rules version and log; an unverified one NULL there.
// hidden: 1 for an entry an operator took off the board (it is kept).
// address: the client's, kept for --keep-addresses days.
const char *const added_columns[][2] = {
    {"submission_id", "TEXT"},
    {"public_id", "TEXT"},
    {"round", "TEXT"},
    {"seed", "INTEGER"},
    {"rules", "INTEGER"},
    {"log", "TEXT"},
    {"hidden", "INTEGER NOT NULL DEFAULT 0"},
    {"address", "TEXT"},
};
// Entries stored before public ids existed get one; so do entries that a
// server of an older version still stores into the same file.
const char *const public_ids =
    "UPDATE scores SET public_id = lower(hex(randomblob(8))) WHERE public_id IS NULL;"
    "CREATE TRIGGER IF NOT EXISTS scores_public_id AFTER INSERT ON scores"
    " WHEN NEW.public_id IS NULL BEGIN"
    " UPDATE scores SET public_id = lower(hex(randomblob(8))) WHERE id = NEW.id; END;";
// scores_by_time: the boards of a day or a week read their entries by it.
const char *const indexes =
    "CREATE INDEX IF NOT EXISTS scores_by_rank ON scores (score DESC, id ASC);"
    "CREATE INDEX IF NOT EXISTS verified_scores_by_rank ON scores (score DESC, id ASC)"
    " WHERE round IS NOT NULL;"
    "CREATE UNIQUE INDEX IF NOT EXISTS scores_by_submission ON scores (submission_id);"
    "CREATE UNIQUE INDEX IF NOT EXISTS scores_by_public_id ON scores (public_id);"
    "CREATE UNIQUE INDEX IF NOT EXISTS scores_by_round ON scores (round);"
    "CREATE INDEX IF NOT EXISTS scores_with_address ON scores (submitted_at)"
    " WHERE address IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS scores_by_time ON scores (submitted_at);";
// What the operators decide (glorbix-server admin): bans, a name ban's
// value in lower case; and the audit log of their actions, only ever
// appended to.
const char *const moderation_schema = "CREATE TABLE IF NOT EXISTS bans ("
                                      " kind TEXT NOT NULL,"
                                      " value TEXT NOT NULL,"
                                      " reason TEXT NOT NULL,"
                                      " created_at TEXT NOT NULL,"
                                      " PRIMARY KEY (kind, value)) WITHOUT ROWID;"
                                      "CREATE TABLE IF NOT EXISTS audit ("
                                      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                      " at TEXT NOT NULL,"
                                      " os_user TEXT NOT NULL,"
                                      " action TEXT NOT NULL,"
                                      " target TEXT NOT NULL,"
                                      " reason TEXT NOT NULL);";
// Tickets not yet used; issued_at in milliseconds since 1970 by this
// machine's clock.
const char *const tickets_schema =
    "CREATE TABLE IF NOT EXISTS tickets ("
    " round TEXT PRIMARY KEY,"
    " seed INTEGER NOT NULL,"
    " rules INTEGER NOT NULL,"
    " issued_at INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS tickets_by_issue ON tickets (issued_at);";
#define NOW_MS "CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)"

const char *const insert_sql =
    "INSERT INTO scores (name, score, submission_id, round, seed, rules, log, public_id, address)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);";
// The board's entries from ?2 on, ?1 of them; a period's start in ?3. A
// period's entries are read by their time and sorted: the rank index,
// which SQLite picks otherwise, means reading every entry when the period's
// are all low scores.
std::string ranked_sql(const BoardFilter &filter) {
    const bool period = !filter.since_parameter.empty();
    return std::string("SELECT name, score, public_id, round IS NOT NULL FROM scores") +
           (period ? " INDEXED BY scores_by_time" : "") + board_where(filter) +
           " ORDER BY score DESC, id ASC LIMIT ?1 OFFSET ?2;";
}
// How many entries of the board rank before the one whose public id is ?1;
// a period's start in ?2. No row when that one is not on the board.
std::string position_sql(BoardFilter filter) {
    return board_position_sql(std::move(filter), "?1", "o.id < me.id") + ";";
}
const char *const entry_with_id_sql =
    "SELECT name, score, round FROM scores WHERE submission_id = ?1;";
const char *const entry_with_round_sql =
    "SELECT submission_id, name, score, round FROM scores WHERE round = ?1;";
// What is known of a ticket, in one read: the entry stored with its round,
// if any, and the ticket itself, if it is kept.
const char *const ticket_sql =
    "SELECT s.submission_id, s.name, s.score, t.seed, t.rules, " NOW_MS " - t.issued_at"
    " FROM (SELECT ?1 AS round) AS asked"
    " LEFT JOIN scores AS s ON s.round = asked.round"
    " LEFT JOIN tickets AS t ON t.round = asked.round;";
const char *const issue_sql =
    "INSERT INTO tickets (round, seed, rules, issued_at) VALUES (?1, ?2, ?3, " NOW_MS ");";
const char *const purge_sql = "DELETE FROM tickets WHERE round IN (SELECT round FROM tickets"
                              " WHERE issued_at < " NOW_MS " - ?1 LIMIT ?2);";
const char *const stored_round_sql = "SELECT name, score, seed, rules, log FROM scores"
                                     " WHERE public_id = ?1 AND round IS NOT NULL AND hidden = 0;";
const char *const bans_sql = "SELECT kind, value FROM bans;";
const char *const forget_addresses_sql =
    "UPDATE scores SET address = NULL WHERE address IS NOT NULL"
    " AND submitted_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1);";
const char *const verified_sql = "SELECT id, public_id, name, score, seed, rules, log FROM scores"
                                 " WHERE round IS NOT NULL AND id > ?1 ORDER BY id LIMIT ?2;";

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

// One use of a statement prepared on a connection: its parameters bound,
// its rows stepped through, reset when done.
class Query {
  public:
    Query(sqlite3_stmt *statement, int code) : statement_(statement), code_(code) {}
    ~Query() {
        if (statement_)
            sqlite3_reset(statement_);
    }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    // Parameters from ?1 on; an empty text is bound as NULL when `null_if_empty`.
    Query &bind_text(int at, const std::string &value, bool null_if_empty = false) {
        if (code_ != SQLITE_OK)
            return *this;
        code_ = null_if_empty && value.empty()
                    ? sqlite3_bind_null(statement_, at)
                    : sqlite3_bind_text(statement_, at, value.data(),
                                        static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Query &bind_number(int at, long long value) {
        if (code_ == SQLITE_OK)
            code_ = sqlite3_bind_int64(statement_, at, value);
        return *this;
    }
    Query &bind_null(int at) {
        if (code_ == SQLITE_OK)
            code_ = sqlite3_bind_null(statement_, at);
        return *this;
    }
    // True while there is a row; then `code()` is SQLITE_DONE at the end, or
    // the failure.
    bool next_row() {
        if (code_ != SQLITE_OK && code_ != SQLITE_ROW)
            return false;
        code_ = sqlite3_step(statement_);
        return code_ == SQLITE_ROW;
    }
    // Runs a statement that returns no rows: SQLITE_DONE or the failure.
    int run() {
        while (next_row()) {
        }
        return code_;
    }
    int code() const { return code_; }
    std::string text(int column) const { return column_text(statement_, column); }
    long long number(int column) const { return sqlite3_column_int64(statement_, column); }
    bool is_null(int column) const {
        return sqlite3_column_type(statement_, column) == SQLITE_NULL;
    }

  private:
    sqlite3_stmt *statement_;
    int code_;
};

class SqliteConnection {
  public:
    ~SqliteConnection() {
        for (auto &prepared : statements_)
            sqlite3_finalize(prepared.second);
        sqlite3_close(db_);
    }

    // Opens the file for reading and writing, creating it when `create`.
    Outcome open(const std::string &path, int busy_ms, bool create, bool verified_only,
                 std::string &error) {
        for (bool period : {false, true}) {
            BoardFilter filter{verified_only, period ? "?3" : "", ""};
            ranked_sql_[period] = ranked_sql(filter);
            filter.since_parameter = period ? "?2" : "";
            position_sql_[period] = position_sql(filter);
        }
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
    // creates the tables, or brings those of a file made by an older
    // version up to date (its entries are kept, unverified).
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
            (outcome = add_missing_columns(error)) == Outcome::ok &&
            (outcome = exec(public_ids, error)) == Outcome::ok &&
            (outcome = exec(indexes, error)) == Outcome::ok &&
            (outcome = exec(tickets_schema, error)) == Outcome::ok &&
            (outcome = exec(moderation_schema, error)) == Outcome::ok &&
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
            int code = entry.kind == Entry::Kind::ticket ? store_ticket(entry, result)
                                                         : store_row(entry, result);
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

    Outcome ranked(const BoardScope &scope, long long offset, int count,
                   std::vector<Entry> &entries, std::string &error) {
        entries.clear();
        const bool period = !scope.since.empty();
        Query rows = query(ranked_sql_[period].c_str());
        rows.bind_number(1, count).bind_number(2, offset);
        if (period)
            rows.bind_text(3, scope.since);
        while (rows.next_row()) {
            Entry entry{rows.text(0), static_cast<int>(rows.number(1)), ""};
            entry.public_id = rows.text(2);
            entry.verified = rows.number(3) != 0;
            entries.push_back(std::move(entry));
        }
        return rows.code() == SQLITE_DONE ? Outcome::ok : fail(rows.code(), error);
    }

    Outcome bans(std::vector<Ban> &bans, std::string &error) {
        bans.clear();
        Query rows = query(bans_sql);
        while (rows.next_row())
            bans.push_back(
                {rows.text(0) == "name" ? Ban::Kind::name : Ban::Kind::address, rows.text(1)});
        return rows.code() == SQLITE_DONE ? Outcome::ok : fail(rows.code(), error);
    }

    Outcome forget_addresses(int days, std::string &error) {
        int code =
            query(forget_addresses_sql).bind_text(1, "-" + std::to_string(days) + " days").run();
        return code == SQLITE_DONE ? Outcome::ok : fail(code, error);
    }

    Outcome position(const BoardScope &scope, const std::string &public_id, bool &found,
                     long long &position, std::string &error) {
        const bool period = !scope.since.empty();
        Query row = query(position_sql_[period].c_str());
        row.bind_text(1, public_id);
        if (period)
            row.bind_text(2, scope.since);
        found = row.next_row();
        if (found)
            position = row.number(0);
        int code = row.code();
        return code == SQLITE_DONE || code == SQLITE_ROW ? Outcome::ok : fail(code, error);
    }

    Outcome purge_tickets(long long purge_after_ms, std::string &error) {
        int code = query(purge_sql)
                       .bind_number(1, purge_after_ms)
                       .bind_number(2, max_tickets_purged)
                       .run();
        return code == SQLITE_DONE ? Outcome::ok : fail(code, error);
    }

    // Read in one transaction: the connection's cache of the file holds
    // from one ticket to the next.
    Outcome find_tickets(const std::vector<std::string> &rounds, std::vector<TicketState> &states,
                         std::string &error) {
        states.assign(rounds.size(), TicketState());
        Outcome outcome = exec("BEGIN;", error);
        for (std::size_t i = 0; outcome == Outcome::ok && i < rounds.size(); ++i)
            outcome = find_ticket(rounds[i], states[i], error);
        rollback(); // it wrote nothing
        return outcome;
    }

    // A ticket is used once an entry with its round is stored.
    Outcome find_ticket(const std::string &round, TicketState &state, std::string &error) {
        state = TicketState();
        Query known = query(ticket_sql);
        if (known.bind_text(1, round).next_row()) {
            if (known.is_null(2)) { // no entry: the ticket, if kept
                if (!known.is_null(3)) {
                    state.kind = TicketState::open;
                    state.ticket = {round, static_cast<std::uint32_t>(known.number(3)),
                                    static_cast<int>(known.number(4))};
                    state.age_ms = known.number(5);
                }
            } else {
                state.kind = TicketState::used;
                state.used_by = {known.text(1), static_cast<int>(known.number(2)), known.text(0)};
                state.used_by.round = round;
            }
        }
        int code = known.code();
        return code == SQLITE_DONE || code == SQLITE_ROW ? Outcome::ok : fail(code, error);
    }

    Outcome stored_round(const std::string &public_id, bool &found, StoredRound &round,
                         std::string &error) {
        Query entry = query(stored_round_sql);
        found = entry.bind_text(1, public_id).next_row();
        if (found)
            round = {entry.text(0), static_cast<int>(entry.number(1)),
                     static_cast<std::uint32_t>(entry.number(2)), static_cast<int>(entry.number(3)),
                     entry.text(4)};
        int code = entry.code();
        return code == SQLITE_DONE || code == SQLITE_ROW ? Outcome::ok : fail(code, error);
    }

    Outcome verified_entries(long long after_row, int count, std::vector<VerifiedEntry> &entries,
                             std::string &error) {
        entries.clear();
        Query rows = query(verified_sql);
        rows.bind_number(1, after_row).bind_number(2, count);
        while (rows.next_row())
            entries.push_back({rows.number(0), rows.text(1),
                               StoredRound{rows.text(2), static_cast<int>(rows.number(3)),
                                           static_cast<std::uint32_t>(rows.number(4)),
                                           static_cast<int>(rows.number(5)), rows.text(6)}});
        return rows.code() == SQLITE_DONE ? Outcome::ok : fail(rows.code(), error);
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
    std::string single_text(const std::string &sql) {
        sqlite3_stmt *query = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            value = column_text(query, 0);
        sqlite3_finalize(query);
        return value;
    }

    Outcome add_missing_columns(std::string &error) {
        for (const auto &column : added_columns) {
            std::string name = column[0];
            if (single_text("SELECT 1 FROM pragma_table_info('scores') WHERE name = '" + name +
                            "';") == "1")
                continue;
            std::string add = "ALTER TABLE scores ADD COLUMN " + name + " " + column[1] + ";";
            Outcome outcome = exec(add.c_str(), error);
            if (outcome != Outcome::ok)
                return outcome;
        }
        return Outcome::ok;
    }

    // Statements are prepared once per connection and kept.
    Query query(const char *sql) {
        sqlite3_stmt *&statement = statements_[sql];
        int code = SQLITE_OK;
        if (!statement)
            code = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        return Query(statement, code);
    }

    // Of an entry whose id or round is taken: a repeat of the entry stored
    // under its id, another entry under that id, or a round whose ticket
    // another entry used. SQLITE_DONE, or the code of the failure.
    int compare_with_stored(const Entry &entry, RowResult &result) {
        // Neither (a public id drawn twice, 2^-64): nothing is taken as a repeat.
        result = RowResult::conflict;
        if (!entry.id.empty()) {
            Query stored = query(entry_with_id_sql);
            if (stored.bind_text(1, entry.id).next_row()) {
                Entry found{stored.text(0), static_cast<int>(stored.number(1)), entry.id};
                found.round = stored.text(2);
                result = same_submission(found, entry) ? RowResult::duplicate : RowResult::conflict;
                return SQLITE_DONE;
            }
            if (stored.code() != SQLITE_DONE)
                return stored.code();
        }
        if (entry.round.empty())
            return SQLITE_DONE;
        Query used = query(entry_with_round_sql);
        if (used.bind_text(1, entry.round).next_row())
            result = RowResult::ticket_used;
        return used.code() == SQLITE_ROW ? SQLITE_DONE : used.code();
    }

    int store_ticket(const Entry &ticket, RowResult &result) {
        int code = query(issue_sql)
                       .bind_text(1, ticket.round)
                       .bind_number(2, ticket.seed)
                       .bind_number(3, ticket.rules)
                       .run();
        if (code != SQLITE_DONE && (code & 0xff) == SQLITE_CONSTRAINT) {
            result = RowResult::rejected; // a round id drawn twice (2^-128)
            return SQLITE_DONE;
        }
        return code == SQLITE_DONE ? code : sqlite3_extended_errcode(db_);
    }

    // An entry; a verified one uses up its ticket as it is stored: the
    // round of a stored entry is unique. SQLITE_DONE, or the code of the
    // failure.
    int store_row(const Entry &entry, RowResult &result) {
        int code = insert(entry);
        if (code == SQLITE_CONSTRAINT_UNIQUE) // its id or its round
            return compare_with_stored(entry, result);
        if (code != SQLITE_DONE && (code & 0xff) == SQLITE_CONSTRAINT) {
            result = RowResult::rejected; // the statement alone is undone
            return SQLITE_DONE;
        }
        return code;
    }

    // SQLITE_DONE, or the extended code of the failure.
    int insert(const Entry &entry) {
        Query row = query(insert_sql);
        row.bind_text(1, entry.name).bind_number(2, entry.score).bind_text(3, entry.id, true);
        row.bind_text(8, entry.public_id.empty() ? draw_public_id() : entry.public_id)
            .bind_text(9, entry.address, true);
        if (entry.round.empty())
            row.bind_null(4).bind_null(5).bind_null(6).bind_null(7);
        else
            row.bind_text(4, entry.round)
                .bind_number(5, entry.seed)
                .bind_number(6, entry.rules)
                .bind_text(7, entry.log);
        int code = row.run();
        return code == SQLITE_DONE ? code : sqlite3_extended_errcode(db_);
    }

    sqlite3 *db_ = nullptr;
    // The board's queries, over every entry [0] or a period's [1]; kept, as
    // their statements are kept by their text's address.
    std::string ranked_sql_[2], position_sql_[2];
    std::map<const char *, sqlite3_stmt *> statements_;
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
        : path_(path), patience_(options.patience), verified_only_(options.verified_only),
          log_(options.log),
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

    Outcome ranked(const BoardScope &scope, long long offset, int count, Clock::time_point deadline,
                   std::vector<Entry> &entries, std::string &error) override {
        return on_connection(deadline, error, [&](SqliteConnection &connection) {
            return connection.ranked(scope, offset, count, entries, error);
        });
    }

    Outcome position(const BoardScope &scope, const std::string &public_id,
                     Clock::time_point deadline, bool &found, long long &position,
                     std::string &error) override {
        return on_connection(deadline, error, [&](SqliteConnection &connection) {
            return connection.position(scope, public_id, found, position, error);
        });
    }

    Outcome bans(Clock::time_point deadline, std::vector<Ban> &bans, std::string &error) override {
        return on_connection(deadline, error, [&](SqliteConnection &connection) {
            return connection.bans(bans, error);
        });
    }

    Outcome forget_addresses(int days, Clock::time_point deadline, std::string &error) override {
        return on_connection(deadline, error, [&](SqliteConnection &connection) {
            return connection.forget_addresses(days, error);
        });
    }

    Outcome purge_tickets(long long purge_after_ms, Clock::time_point deadline,
                          std::string &error) override {
        return on_connection(deadline, error, [&](SqliteConnection &connection) {
            return connection.purge_tickets(purge_after_ms, error);
        });
    }

    Outcome find_tickets(const std::vector<std::string> &rounds, Clock::time_point deadline,
                         std::vector<TicketState> &states, std::string &error) override {
        return on_connection(deadline, error, [&](SqliteConnection &connection) {
            return connection.find_tickets(rounds, states, error);
        });
    }

    Outcome stored_round(const std::string &public_id, Clock::time_point deadline, bool &found,
                         StoredRound &round, std::string &error) override {
        return on_connection(deadline, error, [&](SqliteConnection &connection) {
            return connection.stored_round(public_id, found, round, error);
        });
    }

    Outcome verified_entries(long long after_row, int count, Clock::time_point deadline,
                             std::vector<VerifiedEntry> &entries, std::string &error) override {
        return on_connection(deadline, error, [&](SqliteConnection &connection) {
            return connection.verified_entries(after_row, count, entries, error);
        });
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

    // Runs `work` on a connection of the pool, which waits for another
    // writer's lock until `deadline` at most.
    template <class Work>
    Outcome on_connection(Clock::time_point deadline, std::string &error, Work work) {
        Lease connection;
        Outcome outcome = pool_.acquire(deadline, connection, error);
        if (outcome != Outcome::ok)
            return outcome;
        connection->wait_for_locks_until(deadline);
        return work(*connection);
    }

    // The first connection creates the file; the later ones open the same
    // file only, never one put in its place or a new empty one.
    Outcome open_connection(int busy_ms, std::unique_ptr<SqliteConnection> &connection,
                            std::string &error) {
        if (identified_ && !file_in_place(error))
            return Outcome::unavailable;
        connection = std::make_unique<SqliteConnection>();
        return connection->open(path_, busy_ms, !identified_, verified_only_, error);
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
    const bool verified_only_;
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

// Where the Hall of Fame is kept: a SQLite file on this machine or a
// PostgreSQL database shared by any number of servers. Both commit a batch of
// entries in one transaction and read the board in the same order: best score
// first, ties by the earlier submission as the database saw it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scoreserver {

// A score to store; or, of kind `ticket`, a round ticket to store (its
// `round`, `seed` and `rules`), committed in the same groups as the scores so
// that tickets asked for together share a transaction too.
struct Entry {
    std::string name; // as submitted; may be empty
    int score;
    std::string id; // 32 lowercase hex digits chosen by the game, or empty (older games)
    // Of a verified round, once the server re-played it: its ticket (the
    // round's id), its log as sent (base64url) and the ticket's seed and rules
    // version. An unverified entry has no round. Committing the entry uses up
    // the ticket in the same transaction: no two stored entries have one
    // round.
    std::string round = {};
    std::string log = {};
    std::uint32_t seed = 0;
    int rules = 0;
    // Read back with the board: the entry's public id, which the database
    // draws at random when it stores the entry ("" when not read).
    // The entry's public id: drawn by the server as it takes the entry (the
    // store draws one when it is empty), read back with the board.
    std::string public_id = {};
    bool verified = false;
    // The client's address as the server saw it (after a trusted proxy),
    // kept for bans and audits for --keep-addresses days; empty: none kept.
    std::string address = {};
    enum class Kind { score, ticket };
    Kind kind = Kind::score;
};

// Whether two submissions under one id are the same entry: a repeat.
inline bool same_submission(const Entry &a, const Entry &b) {
    return a.name == b.name && a.score == b.score && a.round == b.round;
}

// A round ticket: the round's id (32 lowercase hex digits), the seed of its
// generator and the rules version it is played under.
struct Ticket {
    std::string round;
    std::uint32_t seed = 0;
    int rules = 0;
};

// What the database knows of a round's ticket.
struct TicketState {
    enum Kind {
        unknown, // never issued, or deleted long after it expired
        open,    // issued and not used: `ticket` and `age_ms` tell of it
        used,    // an entry was stored with it: `used_by`
    };
    Kind kind = unknown;
    Ticket ticket;
    long long age_ms = 0; // since its issue, by the database's clock
    Entry used_by{"", 0, ""};
};

// What replay.php shows of a verified entry.
struct StoredRound {
    std::string name;
    int score = 0;
    std::uint32_t seed = 0;
    int rules = 0;
    std::string log; // base64url
};

// A ban on names (compared case-insensitively) or on addresses: one
// address, or an IPv4 /24 or IPv6 /64 network, written ADDRESS/PREFIX.
struct Ban {
    enum class Kind { name, address };
    Kind kind = Kind::name;
    std::string value;
};

// A verified entry as --reverify re-plays it.
struct VerifiedEntry {
    long long row = 0; // the database's own number, to page through the table
    std::string public_id;
    StoredRound round;
};

// How a call to the database went. `unavailable`: the database could not be
// reached or was busy, try again later (nothing is known to be stored);
// `failed`: it answered with an error that trying again will not cure;
// `conflict` (submissions only): the entry's id was committed before with
// another name or score, and nothing was stored; `refused` (submissions
// only): a verified round's ticket was used by another entry, and nothing
// was stored.
enum class Outcome { ok, unavailable, failed, conflict, refused };

// What became of one entry of a committed batch.
enum class RowResult {
    stored,
    duplicate,   // the same entry under its id was committed before: nothing stored twice
    conflict,    // its id was committed before with another name or score: nothing stored
    rejected,    // the database refused the row (a constraint)
    ticket_used, // a verified round whose round another entry has: nothing stored
};

using Clock = std::chrono::steady_clock;

// The entries a board ranks: those submitted from `since` on (UTC, as
// utc_timestamp() writes it), or every one when it is empty.
struct BoardScope {
    std::string since;
};

// The most tickets one clean-up deletes.
constexpr int max_tickets_purged = 10000;

class ScoreStore {
  public:
    virtual ~ScoreStore() = default;

    // Commits the entries in one transaction, giving up as unavailable at
    // `deadline`. On Outcome::ok `results` holds one result per entry; a
    // rejected row leaves the others committed. Otherwise nothing is
    // committed, or (unavailable) it is not known.
    virtual Outcome commit(const std::vector<Entry> &batch, Clock::time_point deadline,
                           std::vector<RowResult> &results, std::string &error) = 0;

    // The entries of `scope` ranked from `offset` on (0 the best), at most
    // `count` of them: only verified ones when the store was opened so, best
    // first, ties by earlier submission, read before `deadline`, with their
    // public ids and whether they are verified.
    virtual Outcome ranked(const BoardScope &scope, long long offset, int count,
                           Clock::time_point deadline, std::vector<Entry> &entries,
                           std::string &error) = 0;
    // The best `count` entries of all.
    Outcome best(int count, Clock::time_point deadline, std::vector<Entry> &entries,
                 std::string &error) {
        return ranked(BoardScope(), 0, count, deadline, entries, error);
    }

    // How many entries of `scope` rank before the one with this public id
    // (in the order of ranked()); `found` false when it is not among them.
    virtual Outcome position(const BoardScope &scope, const std::string &public_id,
                             Clock::time_point deadline, bool &found, long long &position,
                             std::string &error) = 0;

    // Deletes up to max_tickets_purged tickets issued longer ago than
    // `purge_after_ms` (by the database's clock), so that unused tickets do
    // not pile up. (Tickets are stored by commit(), issued then by the
    // database's clock.)
    virtual Outcome purge_tickets(long long purge_after_ms, Clock::time_point deadline,
                                  std::string &error) = 0;

    // What is known of the tickets of `rounds` (ids of 32 hex digits), one
    // state for each in order, in one read: a batch of verified submissions
    // costs one round trip to the database.
    virtual Outcome find_tickets(const std::vector<std::string> &rounds, Clock::time_point deadline,
                                 std::vector<TicketState> &states, std::string &error) = 0;

    // The round of the verified entry with this public id; `found` false
    // when there is none.
    virtual Outcome stored_round(const std::string &public_id, Clock::time_point deadline,
                                 bool &found, StoredRound &round, std::string &error) = 0;

    // Up to `count` verified entries numbered after `after_row`, in order.
    virtual Outcome verified_entries(long long after_row, int count, Clock::time_point deadline,
                                     std::vector<VerifiedEntry> &entries, std::string &error) = 0;

    // Every ban, for the server's check of submissions and tickets.
    virtual Outcome bans(Clock::time_point deadline, std::vector<Ban> &bans,
                         std::string &error) = 0;

    // Forgets the addresses of entries stored more than `days` days ago
    // (0: every address).
    virtual Outcome forget_addresses(int days, Clock::time_point deadline, std::string &error) = 0;

    // Whether a commit could start now: the database takes a write (its
    // write lock, or an insert that inserts nothing) before `deadline`, and
    // a SQLite file is still the one the server opened. On a connection of
    // its own, so that it never waits for the calls above. `failed` when only
    // the server's operator can cure it (a deleted database file).
    virtual Outcome check_writable(Clock::time_point deadline, std::string &error) = 0;
};

struct StoreOptions {
    int connections = 16; // at most this many calls at once (the database workers)
    // The longest opening the store waits for the database before it gives
    // up as unavailable: a connection, a lock, a query. (Later calls have
    // deadlines of their own.)
    std::chrono::milliseconds patience{5000};
    // The board ranks verified entries only.
    bool verified_only = false;
    // Where the store says, once, what the operator must see (a database
    // file deleted under the server).
    std::function<void(const std::string &)> log = [](const std::string &) {};
};

// A `location` starting with postgresql:// or postgres:// is a libpq
// connection URI; anything else is the path of a SQLite file, created when
// missing. Creates the table and its indexes if missing. `failed` when the
// database cannot serve this server as it is: a file it may not write, a
// login the database refuses.
Outcome open_store(const std::string &location, const StoreOptions &options,
                   std::unique_ptr<ScoreStore> &store, std::string &error);

// How many transactions that write are worth running at once on the store at
// `location`: SQLite takes one writer at a time; PostgreSQL commits several
// and lets them share its syncs of the disk.
std::size_t concurrent_commits(const std::string &location);

} // namespace scoreserver

// Where the Hall of Fame is kept: a SQLite file on this machine or a
// PostgreSQL database shared by any number of servers. Both commit a batch of
// entries in one transaction and read the board in the same order: best score
// first, ties by the earlier submission as the database saw it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scoreserver {

struct Entry {
    std::string name; // as submitted; may be empty
    int score;
    std::string id; // 32 lowercase hex digits chosen by the game, or empty (older games)
};

// How a call to the database went. `unavailable`: the database could not be
// reached or was busy, try again later (nothing is known to be stored);
// `failed`: it answered with an error that trying again will not cure;
// `conflict` (submissions only): the entry's id was committed before with
// another name or score, and nothing was stored.
enum class Outcome { ok, unavailable, failed, conflict };

// What became of one entry of a committed batch.
enum class RowResult {
    stored,
    duplicate, // the same entry under its id was committed before: nothing stored twice
    conflict,  // its id was committed before with another name or score: nothing stored
    rejected,  // the database refused the row (a constraint)
};

using Clock = std::chrono::steady_clock;

class ScoreStore {
  public:
    virtual ~ScoreStore() = default;

    // Commits the entries in one transaction, giving up as unavailable at
    // `deadline`. On Outcome::ok `results` holds one result per entry; a
    // rejected row leaves the others committed. Otherwise nothing is
    // committed, or (unavailable) it is not known.
    virtual Outcome commit(const std::vector<Entry> &batch, Clock::time_point deadline,
                           std::vector<RowResult> &results, std::string &error) = 0;

    // The best `count` entries, best first, ties by earlier submission, read
    // before `deadline`.
    virtual Outcome best(int count, Clock::time_point deadline, std::vector<Entry> &entries,
                         std::string &error) = 0;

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

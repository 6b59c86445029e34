// The board the endpoints work on. Entries are committed to the store in
// groups; the board is read from the database, so that every server on one
// database shows the same board, and each server keeps the answer for a
// short while (the board cache) so that reading it seldom waits for the
// database.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bans.h"
#include "board_periods.h"
#include "group_commit.h"
#include "storage.h"

namespace scoreserver {

// How an empty name is shown on the board.
extern const char *const anonymous_name;

struct HallOfFameOptions {
    int connections = 16;     // calls at once: the server's database workers
    int wait_seconds = 30;    // how long open() waits for the database to answer
    int board_cache_ms = 250; // the longest a board read from the database is served; 0: never kept
    std::chrono::milliseconds patience{5000};    // the longest one call waits for the database
    bool verified_only = false;                  // the board ranks verified entries only
    int ticket_lifetime_seconds = 7 * 24 * 3600; // an unused ticket expires then
    int keep_address_days = 30; // entries' addresses are forgotten after this many days
    // Lines for the operator: the tries at the start, a database file gone.
    std::function<void(const std::string &)> log = [](const std::string &) {};
};

class HallOfFame {
  public:
    explicit HallOfFame(int size) : size_(size) {}
    ~HallOfFame(); // ends the thread that forgets old addresses
    int size() const { return size_; } // entries on a board

    // Opens the store (the table is created if missing); a database that
    // cannot be reached yet is tried once a second for up to
    // options.wait_seconds, with one line logged per failed try; one that
    // cannot serve (a file it may not write, a refused login) is not waited
    // for. False with `error`.
    bool open(const std::string &location, const HallOfFameOptions &options, std::string &error);
    bool open(const std::string &location, std::string &error) {
        return open(location, HallOfFameOptions(), error);
    }

    // The calls below block; several threads may make them at once. Each
    // gives up as unavailable at `deadline`, and after the patience at the
    // latest (the forms without a deadline wait just that).

    // A score earns a place when it is at least 1 and the board has room or
    // the score beats the last entry, on the board get_scores shows.
    Outcome qualifies(int score, Clock::time_point deadline, bool &qualifies);
    Outcome qualifies(int score, bool &qualifies) {
        return this->qualifies(score, Clock::time_point::max(), qualifies);
    }

    // Puts the entry in line for the next group commit and returns at once;
    // `done` is called, on a thread of the group commit, once the entry is
    // committed (the same entry under an id committed before is ok and not
    // stored twice, another name or score under it a conflict) or failed, or
    // at `deadline` while it still waits in line (unavailable, nothing
    // stored). Only entries ready to be stored enter the line: the group
    // that takes them commits them at once.
    void submit(Entry entry, Clock::time_point deadline, GroupCommit::Done done);
    // The same, waiting for the outcome.
    Outcome submit(const Entry &entry, Clock::time_point deadline, std::string &error);
    Outcome submit(const Entry &entry, std::string &error) {
        return submit(entry, Clock::time_point::max(), error);
    }
    // Commits the groups under way and answers what is still in line
    // unavailable; later submissions are answered so at once. The server
    // calls it before the threads that take the answers stop.
    void stop_commits();

    // The board of all entries as the JSON document sent to the game, UTF-8.
    Outcome document(Clock::time_point deadline, std::shared_ptr<const std::string> &document);
    Outcome document(std::shared_ptr<const std::string> &document) {
        return this->document(Clock::time_point::max(), document);
    }

    // Verified rounds. A new ticket, stored (committed with the scores and
    // tickets in line with it); now and then (once a minute) tickets that
    // expired as long ago as their lifetime, or a day, are deleted after it.
    Outcome new_ticket(Clock::time_point deadline, Ticket &ticket, std::string &error);
    // What is known of the rounds' tickets (ScoreStore::find_tickets).
    Outcome find_tickets(const std::vector<std::string> &rounds, Clock::time_point deadline,
                         std::vector<TicketState> &states, std::string &error);
    // The round of the verified entry with that public id, if there is one.
    Outcome stored_round(const std::string &public_id, Clock::time_point deadline, bool &found,
                         StoredRound &round, std::string &error);

    // The bans while their list read from the database is fresh (within the
    // board cache time); null when it must be read again (read_bans, which
    // blocks).
    std::shared_ptr<const BanList> fresh_bans() const { return bans_->fresh(); }
    Outcome read_bans(Clock::time_point deadline, std::shared_ptr<const BanList> &list);
    // Pages of a board, read from the database every time (a page may lie
    // anywhere in the ranking): ScoreStore::ranked and ScoreStore::position.
    Outcome ranked(const BoardScope &scope, long long offset, int count, Clock::time_point deadline,
                   std::vector<Entry> &entries, std::string &error);
    Outcome position(const BoardScope &scope, const std::string &public_id,
                     Clock::time_point deadline, bool &found, long long &position,
                     std::string &error);
    // The scope of `period` at `now`.
    static BoardScope scope_of(Period period, std::chrono::system_clock::time_point now);

    // Whether a commit could start now (ScoreStore::check_writable), found
    // out within about a second on a connection of its own, whatever work
    // waits for the database meanwhile.
    Outcome health(std::string &error);

    // One reading of the board of a period; a new one for every read of
    // the database.
    struct Board {
        std::vector<Entry> entries; // best first, at most size_
        std::shared_ptr<const std::string> document;
        Clock::time_point read_at;  // when the read began
        unsigned long long commits; // commits_ when the read began
        Period period = Period::all;
        long long since_ms = 0; // the period's start (period_start_ms) as the read began
    };

    // The board of `period`, from its cache when it is fresh enough, else
    // read from the database (waiting for a read under way). Blocks. Each
    // period's board is cached on its own.
    Outcome board(Period period, Clock::time_point deadline, std::shared_ptr<const Board> &board);

    // The cached board of `period` while it is fresh; null when it must be
    // read again. Never waits: the connections' threads ask it for every
    // board request.
    std::shared_ptr<const Board> fresh_board(Period period) const;

    // A board is fresh while its cache time runs, its period has not ended
    // and no commit of this server has ended since its read began, so that
    // a client sees its own score on its next read. Never waits.
    bool fresh(const Board &board) const;

    // A fresh board in the last quarter of its cache time: reading it again
    // now (renew) spares the requests that would otherwise find it stale and
    // wait for the read.
    bool renewal_due(const Board &board) const;
    // Reads the board of `period` into its cache, unless a read is under
    // way. Blocks.
    void renew(Period period, Clock::time_point deadline);

  private:
    // The cache of one period's board. `cached` is read with
    // std::atomic_load without the lock; changed under it with
    // std::atomic_store.
    struct BoardCache {
        std::shared_ptr<const Board> cached;
        std::mutex lock; // guards the members below
        std::condition_variable read_done;
        bool reading = false;            // a read for the cache is under way
        unsigned long long reads = 0;    // reads for the cache so far
        Outcome last_read = Outcome::ok; // how the latest of them went
    };

    // Reads the board of `period` for its cache, whose lock `lock` holds
    // (released during the read); cache.reading must be false.
    Outcome read_for_cache(Period period, std::unique_lock<std::mutex> &lock,
                           Clock::time_point deadline, std::shared_ptr<const Board> &board);
    // `deadline`, or the patience from now when that comes first.
    Clock::time_point within_patience(Clock::time_point deadline) const;
    // Reads the board of `period` from the database; `commits` is commits_
    // as it began.
    Outcome read_board(Period period, unsigned long long commits, Clock::time_point deadline,
                       std::shared_ptr<const Board> &board, std::string &error);

    const int size_;
    std::chrono::milliseconds patience_{5000};
    std::chrono::milliseconds board_cache_time_{250};
    std::unique_ptr<ScoreStore> store_;
    std::unique_ptr<GroupCommit> group_commit_;
    // Deletes tickets long expired, at the first call and then once a minute.
    void purge_expired_tickets(Clock::time_point deadline);
    int ticket_lifetime_seconds_ = 7 * 24 * 3600;
    std::function<void(const std::string &)> log_ = [](const std::string &) {};
    std::atomic<long long> last_ticket_purge_{0}; // steady clock, in seconds; 0: not yet
    std::unique_ptr<BanCache> bans_;

    // Once a minute, the addresses of entries older than keep_address_days_
    // are forgotten, on a thread of their own.
    void forget_old_addresses();
    int keep_address_days_ = 30;
    std::thread address_keeper_;
    std::mutex keeper_lock_;
    std::condition_variable keeper_woken_;
    bool keeper_stopping_ = false;

    // This server's finished commits so far: each makes every cached board
    // stale.
    std::atomic<unsigned long long> commits_{0};
    std::array<BoardCache, period_count> caches_; // by index_of(period)
};

} // namespace scoreserver

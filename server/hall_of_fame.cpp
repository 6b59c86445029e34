/*
 * Serves the Hall of Fame over a ScoreStore opened by open, which also makes the group commit, the
 * ban cache and a thread that forgets old addresses; nothing else works before it succeeds. Each
 * store call is capped by within_patience and counted for metrics. commits_ goes up after each
 * commit, and a cached Board keeps the count it was read at, so a commit by this server makes the
 * cached boards stale. Each period has its own cache, refreshed by one read at a time.
 */
#include "hall_of_fame.h"

#include <algorithm>
#include <thread>

#include "metrics.h"
#include "scores_json.h"
#include "tickets.h"

namespace scoreserver {

const char *const anonymous_name = "Anonymous";

namespace {

// A call to the store as /metrics counts it.
Outcome counted(Outcome outcome) {
    // unavailable and failed count as failed calls; ok, conflict and refused count as answered.
    metrics::count_database_call(outcome != Outcome::unavailable && outcome != Outcome::failed);
    return outcome;
}

} // namespace

// failed ends the attempt at once; any other outcome that is not ok is retried about every second
// until wait_seconds pass. With wait_seconds 3, tries come at about 0, 1, 2 and 3 s; with 0, there
// is one try.
bool HallOfFame::open(const std::string &location, const HallOfFameOptions &options,
                      std::string &error) {
    board_cache_time_ = std::chrono::milliseconds(options.board_cache_ms);
    patience_ = options.patience;
    const std::size_t committers = concurrent_commits(location);
    StoreOptions store_options;
    // The committing threads have connections of their own beside the workers'.
    store_options.connections = options.connections + static_cast<int>(committers);
    store_options.patience = options.patience;
    store_options.log = options.log;
    store_options.verified_only = options.verified_only;
    log_ = options.log;
    ticket_lifetime_seconds_ = options.ticket_lifetime_seconds;
    const auto give_up = Clock::now() + std::chrono::seconds(options.wait_seconds);
    for (int attempt = 1;; ++attempt) {
        Outcome outcome = open_store(location, store_options, store_, error);
        if (outcome == Outcome::ok)
            break;
        if (outcome == Outcome::failed)
            return false;
        if (Clock::now() >= give_up) {
            if (options.wait_seconds > 0)
                error = "no answer after " + std::to_string(options.wait_seconds) + " s: " + error;
            return false;
        }
        options.log("glorbix-server: the database does not answer yet (try " +
                    std::to_string(attempt) + "): " + error + "; trying again in 1 s");
        std::this_thread::sleep_until(std::min(Clock::now() + std::chrono::seconds(1), give_up));
    }
    group_commit_ = std::make_unique<GroupCommit>(*store_, committers);
    bans_ = std::make_unique<BanCache>(*store_, board_cache_time_);
    keep_address_days_ = options.keep_address_days;
    address_keeper_ = std::thread([this] { forget_old_addresses(); });
    // A table that cannot be read shows now rather than at the first request.
    std::shared_ptr<const Board> first;
    // The board itself is dropped; only whether it could be read decides what open returns.
    return read_board(Period::all, 0, within_patience(Clock::time_point::max()), first, error) ==
           Outcome::ok;
}

// Only the address keeper is stopped here; the group commit is stopped by stop_commits or by its
// own destructor.
HallOfFame::~HallOfFame() {
    {
        std::lock_guard<std::mutex> guard(keeper_lock_);
        keeper_stopping_ = true;
    }
    keeper_woken_.notify_all();
    if (address_keeper_.joinable())
        address_keeper_.join();
}

// After the first pass it runs once a minute; the wait's predicate ends the sleep early when the
// destructor sets keeper_stopping_.
void HallOfFame::forget_old_addresses() {
    // The first pass is made even by a server stopped as soon as it started:
    // the addresses past their days are gone once a server has run.
    std::unique_lock<std::mutex> lock(keeper_lock_);
    do {
        lock.unlock();
        std::string error;
        if (counted(store_->forget_addresses(keep_address_days_, Clock::now() + patience_,
                                             error)) != Outcome::ok)
            log_("glorbix-server: forgetting the addresses of old entries failed: " + error);
        lock.lock();
        keeper_woken_.wait_for(lock, std::chrono::minutes(1), [this] { return keeper_stopping_; });
    } while (!keeper_stopping_);
}

Outcome HallOfFame::read_bans(Clock::time_point deadline, std::shared_ptr<const BanList> &list) {
    std::string error;
    return counted(bans_->read(within_patience(deadline), list, error));
}

Clock::time_point HallOfFame::within_patience(Clock::time_point deadline) const {
    return std::min(deadline, Clock::now() + patience_);
}

// A score must be at least 1. While the board is not full, any such score qualifies, and back() is
// not reached on an empty board. Otherwise it must beat the last entry strictly: with size_ 10 and
// a last score of 500, 500 fails and 501 qualifies.
Outcome HallOfFame::qualifies(int score, Clock::time_point deadline, bool &qualifies) {
    std::shared_ptr<const Board> current;
    Outcome outcome = board(Period::all, within_patience(deadline), current);
    if (outcome != Outcome::ok)
        return outcome;
    const std::vector<Entry> &entries = current->entries;
    qualifies =
        score >= 1 && (static_cast<int>(entries.size()) < size_ || score > entries.back().score);
    return Outcome::ok;
}

// The deadline is capped by patience before queueing.
void HallOfFame::submit(Entry entry, Clock::time_point deadline, GroupCommit::Done done) {
    group_commit_->submit(
        std::move(entry), within_patience(deadline),
        [this, done = std::move(done)](Outcome outcome, const std::string &error) {
            // Even a failed or unknown commit may have changed
            // the board; the count goes up before anyone hears.
            ++commits_;
            done(outcome, error);
        });
}

// The blocking form counts the commit once its outcome is back.
Outcome HallOfFame::submit(const Entry &entry, Clock::time_point deadline, std::string &error) {
    Outcome outcome = group_commit_->submit(entry, within_patience(deadline), error);
    ++commits_;
    return outcome;
}

void HallOfFame::stop_commits() {
    if (group_commit_)
        group_commit_->stop();
}

Outcome HallOfFame::document(Clock::time_point deadline,
                             std::shared_ptr<const std::string> &document) {
    std::shared_ptr<const Board> current;
    Outcome outcome = board(Period::all, within_patience(deadline), current);
    if (outcome == Outcome::ok)
        document = current->document;
    return outcome;
}

// The ticket is stored as an entry of kind ticket through the group commit, so it shares
// transactions with scores. Purging is tried only after an issue succeeds.
Outcome HallOfFame::new_ticket(Clock::time_point deadline, Ticket &ticket, std::string &error) {
    ticket = draw_ticket();
    Entry issue{"", 0, ""};
    issue.kind = Entry::Kind::ticket;
    issue.round = ticket.round;
    issue.seed = ticket.seed;
    issue.rules = ticket.rules;
    Outcome outcome = group_commit_->submit(issue, within_patience(deadline), error);
    if (outcome == Outcome::ok)
        purge_expired_tickets(deadline);
    return outcome;
}

// A purge runs at most once per 60 s across threads; last 0 means never. The compare-exchange lets
// only one of several threads that read the same `last` go ahead. Tickets are kept for lifetime +
// min(lifetime, one day): a 600 s lifetime keeps them 1,200,000 ms, and a two-day lifetime keeps
// them three days.
void HallOfFame::purge_expired_tickets(Clock::time_point deadline) {
    long long now =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    long long last = last_ticket_purge_.load();
    if ((last != 0 && now - last < 60) || !last_ticket_purge_.compare_exchange_strong(last, now))
        return;
    // An expired ticket is kept a while, so that its round is refused as
    // expired rather than unknown; then it goes.
    const long long lifetime_ms = ticket_lifetime_seconds_ * 1000LL;
    std::string error;
    if (counted(store_->purge_tickets(lifetime_ms + std::min(lifetime_ms, 24 * 3600 * 1000LL),
                                      within_patience(deadline), error)) != Outcome::ok)
        log_("glorbix-server: deleting expired round tickets failed: " + error);
}

Outcome HallOfFame::find_tickets(const std::vector<std::string> &rounds, Clock::time_point deadline,
                                 std::vector<TicketState> &states, std::string &error) {
    return counted(store_->find_tickets(rounds, within_patience(deadline), states, error));
}

Outcome HallOfFame::stored_round(const std::string &public_id, Clock::time_point deadline,
                                 bool &found, StoredRound &round, std::string &error) {
    return counted(store_->stored_round(public_id, within_patience(deadline), found, round, error));
}

Outcome HallOfFame::ranked(const BoardScope &scope, long long offset, int count,
                           Clock::time_point deadline, std::vector<Entry> &entries,
                           std::string &error) {
    return counted(store_->ranked(scope, offset, count, within_patience(deadline), entries, error));
}

Outcome HallOfFame::position(const BoardScope &scope, const std::string &public_id,
                             Clock::time_point deadline, bool &found, long long &position,
                             std::string &error) {
    return counted(
        store_->position(scope, public_id, within_patience(deadline), found, position, error));
}

// The all-time board has an empty `since`; any other period starts at the UTC timestamp of its
// first millisecond.
BoardScope HallOfFame::scope_of(Period period, std::chrono::system_clock::time_point now) {
    long long since = period_start_ms(period, now);
    return {period == Period::all ? "" : utc_timestamp(since)};
}

// A fixed one-second deadline, independent of patience.
Outcome HallOfFame::health(std::string &error) {
    return counted(store_->check_writable(Clock::now() + std::chrono::seconds(1), error));
}

// A board is fresh only when no commit ended since its read, the cache time has not passed, and
// its period has not rolled over; a weekly board goes stale when a new week starts, even within
// the cache time.
bool HallOfFame::fresh(const Board &board) const {
    return board.commits == commits_.load() && Clock::now() - board.read_at < board_cache_time_ &&
           (board.period == Period::all ||
            period_start_ms(board.period, std::chrono::system_clock::now()) == board.since_ms);
}

// atomic_load reads the cached pointer without taking the cache's lock.
std::shared_ptr<const HallOfFame::Board> HallOfFame::fresh_board(Period period) const {
    std::shared_ptr<const Board> cached = std::atomic_load(&caches_[index_of(period)].cached);
    return cached && fresh(*cached) ? cached : nullptr;
}

Outcome HallOfFame::board(Period period, Clock::time_point deadline,
                          std::shared_ptr<const Board> &board) {
    deadline = within_patience(deadline);
    std::string error;
    BoardCache &cache = caches_[index_of(period)];
    std::unique_lock<std::mutex> lock(cache.lock);
    // A cache time of 0 turns caching off: each call reads the store.
    if (board_cache_time_.count() == 0) {
        unsigned long long commits = commits_;
        lock.unlock();
        return read_board(period, commits, deadline, board, error);
    }
    // One read at a time refreshes the cache; whoever asks meanwhile waits
    // for it (until its own deadline), and gives up with it when it fails.
    while (!(cache.cached && fresh(*cache.cached))) {
        if (cache.reading) {
            unsigned long long reads = cache.reads;
            // The reads counter marks the read being waited for; a wait that reaches the deadline
            // gives unavailable.
            if (!cache.read_done.wait_until(lock, deadline, [&] { return cache.reads != reads; }))
                return Outcome::unavailable;
            if (cache.last_read != Outcome::ok)
                return cache.last_read;
            continue;
        }
        return read_for_cache(period, lock, deadline, board);
    }
    board = cache.cached;
    return Outcome::ok;
}

// Due once three quarters of the cache time have passed: with 4000 ms, from 3000 ms on.
bool HallOfFame::renewal_due(const Board &board) const {
    return Clock::now() - board.read_at >= board_cache_time_ - board_cache_time_ / 4;
}

// Does nothing while a read is in progress or when caching is off; the board read is not returned.
void HallOfFame::renew(Period period, Clock::time_point deadline) {
    BoardCache &cache = caches_[index_of(period)];
    std::unique_lock<std::mutex> lock(cache.lock);
    if (cache.reading || board_cache_time_.count() == 0)
        return;
    std::shared_ptr<const Board> ignored;
    read_for_cache(period, lock, within_patience(deadline), ignored);
}

// Called with `lock` held on this period's cache, and returns with it held. Setting `reading`
// before unlocking makes other callers wait for this read. commits_ is taken before the read so
// that a commit ending during it shows up as a mismatch.
Outcome HallOfFame::read_for_cache(Period period, std::unique_lock<std::mutex> &lock,
                                   Clock::time_point deadline,
                                   std::shared_ptr<const Board> &board) {
    BoardCache &cache = caches_[index_of(period)];
    cache.reading = true;
    unsigned long long commits = commits_;
    lock.unlock();
    std::shared_ptr<const Board> read;
    std::string error;
    Outcome outcome = read_board(period, commits, deadline, read, error);
    lock.lock();
    cache.reading = false;
    ++cache.reads;
    cache.last_read = outcome;
    cache.read_done.notify_all();
    if (outcome != Outcome::ok)
        return outcome;
    // A commit of this server that ended during the read may be missing
    // from it: then it is answered but not kept.
    if (read->commits == commits_)
        std::atomic_store(&cache.cached, read);
    board = read;
    return Outcome::ok;
}

// One `now` gives both since_ms and the scope, so the two agree. The JSON document is built once
// per board and shared by every answer that uses it.
Outcome HallOfFame::read_board(Period period, unsigned long long commits,
                               Clock::time_point deadline, std::shared_ptr<const Board> &board,
                               std::string &error) {
    auto fresh = std::make_shared<Board>();
    fresh->read_at = Clock::now();
    fresh->commits = commits;
    fresh->period = period;
    const auto now = std::chrono::system_clock::now();
    fresh->since_ms = period_start_ms(period, now);
    Outcome outcome =
        counted(store_->ranked(scope_of(period, now), 0, size_, deadline, fresh->entries, error));
    if (outcome != Outcome::ok)
        return outcome;
    fresh->document =
        std::make_shared<const std::string>(scores_document(fresh->entries, anonymous_name));
    board = std::move(fresh);
    return Outcome::ok;
}

} // namespace scoreserver

/*
 * Committing threads wait on line_filled_, take a group out of line_ under mutex_ and commit it
 * through ScoreStore::commit with the lock released. One expiring thread sleeps until the earliest
 * deadline in line and answers late entries unavailable. Submitters append under mutex_ and wake
 * only the threads that need it. stop must end the committers before the expirer. Every done
 * callback here is called without mutex_ held.
 */
#include "group_commit.h"

#include <algorithm>
#include <map>

#include "metrics.h"

namespace scoreserver {

const char *const repeat_note = "a repeat of an entry stored before";

namespace {

const char *const no_time_left = "no time was left to wait for the database";

} // namespace

// An in_flight or largest_group of 0 is treated as 1. The threads start here and use `this`, so
// every member they read is set before the body runs.
GroupCommit::GroupCommit(ScoreStore &store, std::size_t in_flight, std::size_t largest_group)
    : store_(store), largest_group_(std::max<std::size_t>(largest_group, 1)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(in_flight, 1); ++i)
        committers_.emplace_back([this] { commit_groups(); });
    expirer_ = std::thread([this] { expire_late(); });
}

GroupCommit::~GroupCommit() {
    stop();
}

// One entry wakes one committer. The expirer is woken only when this deadline is earlier than the
// one it sleeps until. Once stopping, `done` runs at once on the caller's thread, outside the
// lock.
void GroupCommit::submit(Entry entry, Clock::time_point deadline, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            line_.push_back({std::move(entry), deadline, std::move(done)});
            line_filled_.notify_one();
            if (deadline < watched_until_) {
                watched_until_ = deadline;
                deadline_added_.notify_one();
            }
            return;
        }
    }
    done(Outcome::unavailable, "the server is stopping");
}

// The waiter is shared by this frame and the callback, so it lives until both are finished. There
// is no timeout: the call returns only once `done` has run.
Outcome GroupCommit::submit(const Entry &entry, Clock::time_point deadline, std::string &error) {
    struct Waiter {
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
        Outcome outcome = Outcome::failed;
        std::string error;
    };
    auto waiter = std::make_shared<Waiter>();
    submit(entry, deadline, [waiter](Outcome outcome, const std::string &why) {
        std::lock_guard<std::mutex> lock(waiter->lock);
        waiter->outcome = outcome;
        waiter->error = why;
        waiter->done = true;
        waiter->answered.notify_all();
    });
    std::unique_lock<std::mutex> lock(waiter->lock);
    waiter->answered.wait(lock, [&] { return waiter->done; });
    error = waiter->error;
    return waiter->outcome;
}

std::size_t GroupCommit::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_.size();
}

// Setting stopping_ first keeps committers from taking new groups; joining them lets each finish
// the commit it is in. Anything still in line is answered outside the lock.
void GroupCommit::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    line_filled_.notify_all();
    for (std::thread &committer : committers_)
        if (committer.joinable())
            committer.join();
    // Until the last commit is over, those whose time runs out are answered.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        committed_last_ = true;
    }
    deadline_added_.notify_all();
    if (expirer_.joinable())
        expirer_.join();
    std::deque<Submission> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(line_);
    }
    for (Submission &submission : left)
        submission.done(Outcome::unavailable, "the server is stopping");
}

void GroupCommit::commit_groups() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        line_filled_.wait(lock, [this] { return stopping_ || !line_.empty(); });
        // stopping_ is checked before a group is taken, so entries in line when stop begins are
        // left for stop to answer.
        if (stopping_)
            return;
        std::vector<Submission> late;
        std::vector<Submission> group = take_group(late);
        lock.unlock();
        for (Submission &submission : late)
            submission.done(Outcome::unavailable, no_time_left);
        if (!group.empty())
            commit_group(group);
        lock.lock();
    }
}

// After answering late entries, it rescans, since the line may have changed while the lock was
// released. Setting watched_until_ to the next deadline lets submit skip waking it for later ones.
// A timeout or spurious wakeup just leads to a rescan.
void GroupCommit::expire_late() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!committed_last_) {
        Clock::time_point next = Clock::time_point::max();
        std::vector<Submission> late = take_late(next);
        if (!late.empty()) {
            lock.unlock();
            for (Submission &submission : late)
                submission.done(Outcome::unavailable, no_time_left);
            lock.lock();
            continue;
        }
        watched_until_ = next;
        if (next == Clock::time_point::max())
            deadline_added_.wait(lock);
        else
            deadline_added_.wait_until(lock, next);
    }
}

// It takes entries in line order until the group holds largest_group_; late entries do not count
// toward that size. With A (id x, 10), B (id x, 20), C (id x, 10): A is taken, B stays in line,
// and C joins because it matches A. Entries without an id never hold one back.
std::vector<GroupCommit::Submission> GroupCommit::take_group(std::vector<Submission> &late) {
    // An entry whose id is already in the group with another name or score
    // waits for the next group, and is judged there against what is stored.
    std::vector<Submission> group;
    std::map<std::string, std::size_t> first_with_id; // the place in `group`
    Clock::time_point now = Clock::now();
    for (auto next = line_.begin(); next != line_.end() && group.size() < largest_group_;) {
        const Entry &entry = next->entry;
        bool in_time = next->deadline > now;
        auto first = entry.id.empty() ? first_with_id.end() : first_with_id.find(entry.id);
        if (in_time && first != first_with_id.end() &&
            !same_submission(group[first->second].entry, entry)) {
            ++next;
            continue;
        }
        if (in_time && !entry.id.empty())
            first_with_id.emplace(entry.id, group.size());
        (in_time ? group : late).push_back(std::move(*next));
        next = line_.erase(next);
    }
    return group;
}

// next_deadline is only lowered; the caller starts it at max().
std::vector<GroupCommit::Submission> GroupCommit::take_late(Clock::time_point &next_deadline) {
    std::vector<Submission> late;
    Clock::time_point now = Clock::now();
    for (auto waiting = line_.begin(); waiting != line_.end();) {
        if (waiting->deadline <= now) {
            late.push_back(std::move(*waiting));
            waiting = line_.erase(waiting);
        } else {
            next_deadline = std::min(next_deadline, waiting->deadline);
            ++waiting;
        }
    }
    return late;
}

// With A and B both under id x and the same name and score, rows is [A], row_of is [0,0] and
// first_of_row is [0]. If the row is stored, A gets "" and B gets repeat_note. The transaction has
// the group's earliest deadline. An exception becomes Outcome::failed, with its what() as the
// error.
void GroupCommit::commit_group(std::vector<Submission> &group) {
    // A game that sends the same entry twice at once (a retry) gets one row:
    // the second shares the first's fate.
    std::vector<Entry> rows;
    std::vector<std::size_t> row_of(group.size());
    std::map<std::string, std::size_t> row_with_id;
    std::vector<std::size_t> first_of_row; // the submission each row was made for
    for (std::size_t i = 0; i < group.size(); ++i) {
        const Entry &entry = group[i].entry;
        auto same = entry.id.empty() ? row_with_id.end() : row_with_id.find(entry.id);
        if (same != row_with_id.end()) {
            row_of[i] = same->second;
            continue;
        }
        row_of[i] = rows.size();
        first_of_row.push_back(i);
        if (!entry.id.empty())
            row_with_id[entry.id] = rows.size();
        rows.push_back(entry);
    }

    Clock::time_point deadline = group.front().deadline;
    for (const Submission &submission : group)
        deadline = std::min(deadline, submission.deadline);
    std::vector<RowResult> results;
    std::string error;
    Outcome outcome = Outcome::failed;
    try {
        outcome = store_.commit(rows, deadline, results, error);
    } catch (const std::exception &e) {
        error = e.what();
    }
    // One count per group commit, not per entry; the group size is recorded only when it succeeds.
    metrics::count_database_call(outcome == Outcome::ok);
    if (outcome == Outcome::ok)
        metrics::count_group_commit(rows.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (outcome != Outcome::ok)
            group[i].done(outcome, error);
        else if (results[row_of[i]] == RowResult::rejected)
            group[i].done(Outcome::failed, "the database refused the entry: " + error);
        else if (results[row_of[i]] == RowResult::conflict)
            group[i].done(Outcome::conflict, "its id was sent before with another name or score");
        else if (results[row_of[i]] == RowResult::ticket_used)
            group[i].done(Outcome::refused, "ticket used");
        else if (results[row_of[i]] == RowResult::duplicate || first_of_row[row_of[i]] != i)
            group[i].done(Outcome::ok, repeat_note);
        else
            group[i].done(Outcome::ok, "");
    }
}

} // namespace scoreserver

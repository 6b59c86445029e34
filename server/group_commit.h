// Group commit: entries wait in one line, and whenever a commit ends, the
// thread that made it takes every entry waiting (up to a largest group) into
// the next transaction, so one commit (and one sync of the disk) serves
// them all, however many arrived meanwhile. The line fills while a group
// commits. Where the database takes several writers at once (PostgreSQL),
// several groups are committed at once, each by a thread of its own on a
// connection of its own; SQLite takes one.
//
// A submission blocks nobody: it is queued with a function that is called
// with its outcome. Only entries ready to be stored belong in the line (work
// to be done before storing, such as checking a round, happens before
// submit), since a group is committed as soon as it is taken.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "storage.h"

namespace scoreserver {

// What `error` holds with Outcome::ok for a repeat: the entry had been
// stored before under its id, and this submission stored nothing.
extern const char *const repeat_note;

class GroupCommit {
  public:
    // The outcome of one submission and, unless ok, why (for ok: empty, or
    // repeat_note).
    using Done = std::function<void(Outcome outcome, const std::string &error)>;

    // `in_flight` groups at most are committed at once.
    explicit GroupCommit(ScoreStore &store, std::size_t in_flight = 1,
                         std::size_t largest_group = 256);
    ~GroupCommit(); // stop()
    GroupCommit(const GroupCommit &) = delete;
    GroupCommit &operator=(const GroupCommit &) = delete;

    // Queues `entry`; `done` is called once, on a thread of the group commit,
    // when the transaction holding it has committed (ok; also when the same
    // entry under its id was committed before) or failed. A row the database
    // refuses fails alone: the rest of its group is committed. `conflict`
    // when its id was committed with another name or score, before or
    // earlier in its group. Unavailable, with nothing stored, when
    // `deadline` passes before its group is taken; a group's transaction has
    // the earliest deadline of its entries, so no caller waits much past its
    // own.
    void submit(Entry entry, Clock::time_point deadline, Done done);

    // The same, waiting for the outcome.
    Outcome submit(const Entry &entry, Clock::time_point deadline, std::string &error);

    // Entries in line for the next commit.
    std::size_t waiting() const;

    // Lets the groups being committed finish, answers every entry still in
    // line unavailable and ends the threads; entries submitted later are
    // answered unavailable at once.
    void stop();

  private:
    struct Submission {
        Entry entry;
        Clock::time_point deadline;
        Done done;
    };
    void commit_groups(); // on each committing thread
    void expire_late();   // on the thread that answers those whose time ran out in line
    // Takes the next group out of the line; those whose deadline has passed
    // go to `late` instead, and an entry whose id is already in the group
    // with another name or score stays in line. Under mutex_.
    std::vector<Submission> take_group(std::vector<Submission> &late);
    // Takes out of the line those whose deadline has passed, and says when
    // the next one's will. Under mutex_.
    std::vector<Submission> take_late(Clock::time_point &next_deadline);
    void commit_group(std::vector<Submission> &group);

    ScoreStore &store_;
    const std::size_t largest_group_;
    mutable std::mutex mutex_;
    std::condition_variable line_filled_;    // for the committing threads
    std::condition_variable deadline_added_; // for the expiring thread
    std::deque<Submission> line_;
    // The deadline the expiring thread sleeps until.
    Clock::time_point watched_until_ = Clock::time_point::max();
    bool stopping_ = false;       // no more groups are taken
    bool committed_last_ = false; // the committing threads have ended
    std::vector<std::thread> committers_;
    std::thread expirer_;
};

} // namespace scoreserver

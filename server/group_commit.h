// Group commit: entries submitted while a commit is in flight wait and go
// together in the next transaction, so one commit (and one sync of the disk)
// serves many of them. The first caller in line commits for the whole group;
// everyone returns once the transaction holding their entry is over, or
// when their deadline passes while they still wait in line.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "storage.h"

namespace scoreserver {

class GroupCommit {
  public:
    explicit GroupCommit(ScoreStore &store, std::size_t largest_group = 256)
        : store_(store), largest_group_(largest_group) {}

    // Blocks until the transaction holding `entry` has committed (ok; also
    // when the same entry under its id was committed before) or failed. A
    // row the database refuses fails alone: the rest of its group is
    // committed. `conflict` when its id was committed with another name or
    // score, before or earlier in its group.
    // Unavailable, with nothing stored, when `deadline` passes before its
    // group is taken; a group's transaction has the earliest deadline of its
    // entries, so no caller waits much past its own.
    Outcome submit(const Entry &entry, Clock::time_point deadline, std::string &error);

    // Entries in line for the next commit.
    std::size_t waiting() const;

  private:
    struct Submission {
        const Entry *entry;
        Clock::time_point deadline;
        Outcome outcome = Outcome::failed;
        std::string error;
        bool in_line = true; // not yet taken into a group
        bool done = false;
    };
    // Takes the next group out of the line; those whose deadline has passed
    // are done (unavailable) instead, and an entry whose id is already in
    // the group with another name or score stays in line. Under mutex_.
    std::vector<Submission *> take_group();
    void commit_group(const std::vector<Submission *> &group);

    ScoreStore &store_;
    const std::size_t largest_group_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<Submission *> line_;
    bool committing_ = false;
};

} // namespace scoreserver

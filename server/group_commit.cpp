#include "group_commit.h"

#include <algorithm>
#include <map>

namespace scoreserver {

namespace {

void ran_out_of_time(Outcome &outcome, std::string &error) {
    outcome = Outcome::unavailable;
    error = "no time was left to wait for the database";
}

bool same_entry(const Entry &a, const Entry &b) {
    return a.name == b.name && a.score == b.score;
}

} // namespace

Outcome GroupCommit::submit(const Entry &entry, Clock::time_point deadline, std::string &error) {
    Submission mine{&entry, deadline, Outcome::failed, "", true, false};
    std::unique_lock<std::mutex> lock(mutex_);
    line_.push_back(&mine);
    while (!mine.done) {
        if (committing_) {
            if (!mine.in_line) {
                // Its group is being committed, by a deadline no later than its own.
                finished_.wait(lock);
            } else if (Clock::now() >= deadline) {
                line_.erase(std::find(line_.begin(), line_.end(), &mine));
                ran_out_of_time(mine.outcome, mine.error);
                mine.done = true;
            } else {
                finished_.wait_until(lock, deadline);
            }
            continue;
        }
        // Nobody is committing: this caller commits everyone in line.
        committing_ = true;
        std::vector<Submission *> group = take_group();
        lock.unlock();
        if (!group.empty())
            commit_group(group);
        lock.lock();
        for (Submission *submission : group)
            submission->done = true;
        committing_ = false;
        finished_.notify_all();
    }
    error = mine.error;
    return mine.outcome;
}

std::size_t GroupCommit::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_.size();
}

std::vector<GroupCommit::Submission *> GroupCommit::take_group() {
    // An entry whose id is already in the group with another name or score
    // waits for the next group, and is judged there against what is stored.
    std::vector<Submission *> group;
    std::map<std::string, const Entry *> first_with_id;
    Clock::time_point now = Clock::now();
    for (auto next = line_.begin(); next != line_.end() && group.size() < largest_group_;) {
        Submission *submission = *next;
        const Entry &entry = *submission->entry;
        bool in_time = submission->deadline > now;
        auto first = entry.id.empty() ? first_with_id.end() : first_with_id.find(entry.id);
        if (in_time && first != first_with_id.end() && !same_entry(*first->second, entry)) {
            ++next;
            continue;
        }
        next = line_.erase(next);
        submission->in_line = false;
        if (in_time) {
            if (!entry.id.empty())
                first_with_id.emplace(entry.id, &entry);
            group.push_back(submission);
        } else {
            ran_out_of_time(submission->outcome, submission->error);
            submission->done = true;
        }
    }
    return group;
}

void GroupCommit::commit_group(const std::vector<Submission *> &group) {
    // A game that sends the same entry twice at once (a retry) gets one row:
    // the second shares the first's fate.
    std::vector<Entry> rows;
    std::vector<std::size_t> row_of(group.size());
    std::map<std::string, std::size_t> row_with_id;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const Entry &entry = *group[i]->entry;
        auto same = entry.id.empty() ? row_with_id.end() : row_with_id.find(entry.id);
        if (same != row_with_id.end()) {
            row_of[i] = same->second;
            continue;
        }
        row_of[i] = rows.size();
        if (!entry.id.empty())
            row_with_id[entry.id] = rows.size();
        rows.push_back(entry);
    }

    Clock::time_point deadline = group.front()->deadline;
    for (const Submission *submission : group)
        deadline = std::min(deadline, submission->deadline);
    std::vector<RowResult> results;
    std::string error;
    Outcome outcome = store_.commit(rows, deadline, results, error);
    for (std::size_t i = 0; i < group.size(); ++i) {
        Submission &submission = *group[i];
        submission.outcome = outcome;
        submission.error = outcome == Outcome::ok ? "" : error;
        if (outcome != Outcome::ok)
            continue;
        if (results[row_of[i]] == RowResult::rejected) {
            submission.outcome = Outcome::failed;
            submission.error = "the database refused the entry: " + error;
        } else if (results[row_of[i]] == RowResult::conflict) {
            submission.outcome = Outcome::conflict;
            submission.error = "its id was sent before with another name or score";
        }
    }
}

} // namespace scoreserver

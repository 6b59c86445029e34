#include "group_commit.h"

#include <map>

namespace scoreserver {

Outcome GroupCommit::submit(const Entry &entry, std::string &error) {
    Submission mine{&entry, Outcome::failed, "", false};
    std::unique_lock<std::mutex> lock(mutex_);
    line_.push_back(&mine);
    while (!mine.done) {
        if (committing_) {
            finished_.wait(lock);
            continue;
        }
        // Nobody is committing: this caller commits everyone in line.
        committing_ = true;
        std::size_t count = std::min(line_.size(), largest_group_);
        std::vector<Submission *> group(line_.begin(), line_.begin() + count);
        line_.erase(line_.begin(), line_.begin() + count);
        lock.unlock();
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

    std::vector<RowResult> results;
    std::string error;
    Outcome outcome = store_.commit(rows, results, error);
    for (std::size_t i = 0; i < group.size(); ++i) {
        Submission &submission = *group[i];
        submission.outcome = outcome;
        submission.error = outcome == Outcome::ok ? "" : error;
        if (outcome == Outcome::ok && results[row_of[i]] == RowResult::rejected) {
            submission.outcome = Outcome::failed;
            submission.error = "the database refused the entry: " + error;
        }
    }
}

} // namespace scoreserver

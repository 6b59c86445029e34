#include "hall_of_fame.h"

#include <algorithm>

#include "scores_json.h"

namespace scoreserver {

const char *const anonymous_name = "Anonymous";

bool HallOfFame::open(const std::string &path, std::string &error) {
    std::lock_guard<std::mutex> writing(write_lock_);
    if (!store_.open(path, error) || !store_.best(size_, board_, error))
        return false;
    publish();
    return true;
}

bool HallOfFame::qualifies(int score) const {
    if (score < 1)
        return false;
    std::shared_lock<std::shared_mutex> reading(board_lock_);
    return static_cast<int>(board_.size()) < size_ || score > board_.back().score;
}

bool HallOfFame::submit(const Entry &entry, std::string &error) {
    std::lock_guard<std::mutex> writing(write_lock_);
    if (!store_.add(entry, error))
        return false;
    std::vector<Entry> board;
    {
        std::shared_lock<std::shared_mutex> reading(board_lock_);
        board = board_;
    }
    // The newest entry goes after every equal score: ties keep the earlier one first.
    auto place = std::upper_bound(board.begin(), board.end(), entry.score,
                                  [](int score, const Entry &e) { return score > e.score; });
    board.insert(place, entry);
    if (static_cast<int>(board.size()) > size_)
        board.pop_back();
    std::unique_lock<std::shared_mutex> updating(board_lock_);
    board_ = std::move(board);
    publish();
    return true;
}

std::shared_ptr<const std::string> HallOfFame::document() const {
    std::shared_lock<std::shared_mutex> reading(board_lock_);
    return document_;
}

void HallOfFame::publish() {
    std::vector<Entry> shown = board_;
    for (Entry &e : shown)
        if (e.name.empty())
            e.name = anonymous_name;
    document_ = std::make_shared<const std::string>(scores_document(shown));
}

} // namespace scoreserver

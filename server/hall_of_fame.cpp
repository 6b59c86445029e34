#include "hall_of_fame.h"

#include <algorithm>

#include "scores_json.h"

namespace scoreserver {

const char *const anonymous_name = "Anonymous";

bool HallOfFame::open(const std::string &path, std::string &error) {
    std::lock_guard<std::mutex> writing(write_lock_);
    std::vector<Entry> board;
    if (!store_.open(path, error) || !store_.best(size_, board, error))
        return false;
    publish(std::move(board));
    return true;
}

Outcome HallOfFame::qualifies(int score, bool &qualifies) {
    std::shared_lock<std::shared_mutex> reading(board_lock_);
    qualifies =
        score >= 1 && (static_cast<int>(board_.size()) < size_ || score > board_.back().score);
    return Outcome::ok;
}

Outcome HallOfFame::submit(const Entry &entry, std::string &error) {
    std::lock_guard<std::mutex> writing(write_lock_);
    if (!store_.add(entry, error))
        return Outcome::failed;
    // Only writers change board_, and they hold write_lock_: it is read here
    // without board_lock_.
    std::vector<Entry> board = board_;
    // The newest entry goes after every equal score: ties keep the earlier one first.
    auto place = std::upper_bound(board.begin(), board.end(), entry.score,
                                  [](int score, const Entry &e) { return score > e.score; });
    board.insert(place, entry);
    if (static_cast<int>(board.size()) > size_)
        board.pop_back();
    publish(std::move(board));
    return Outcome::ok;
}

Outcome HallOfFame::document(std::shared_ptr<const std::string> &document) {
    std::shared_lock<std::shared_mutex> reading(board_lock_);
    document = document_;
    return Outcome::ok;
}

bool HallOfFame::healthy() {
    // The board is served from memory and the store is a local file.
    return true;
}

void HallOfFame::publish(std::vector<Entry> board) {
    // Built before taking the lock, so readers wait only for the swap.
    auto document = std::make_shared<const std::string>(scores_document(board, anonymous_name));
    std::unique_lock<std::shared_mutex> updating(board_lock_);
    board_.swap(board);
    document_.swap(document);
}

} // namespace scoreserver

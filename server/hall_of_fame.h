// The board the three endpoints work on: the store on disk plus the best
// entries and their JSON document kept in memory, so that reading the board
// never waits for the disk.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "storage.h"

namespace scoreserver {

// How an empty name is shown on the board.
extern const char *const anonymous_name;

// What became of a call: `unavailable` when the database cannot be reached
// now (the client may try again later), `failed` when it answered with an
// error.
enum class Outcome { ok, unavailable, failed };

class HallOfFame {
  public:
    explicit HallOfFame(int size) : size_(size) {}

    // Opens the store and loads the board. False with `error`.
    bool open(const std::string &path, std::string &error);

    // The calls below block; the server makes them from its database
    // workers, never from a thread that serves connections. Each is safe to
    // call from several threads at once.

    // A score earns a place when it is at least 1 and the board has room
    // or the score beats the last entry.
    Outcome qualifies(int score, bool &qualifies);

    // Stores the entry durably, then updates the board; returns once the
    // entry is committed. Writes are applied one at a time.
    Outcome submit(const Entry &entry, std::string &error);

    // The board as the JSON document sent to the game, UTF-8.
    Outcome document(std::shared_ptr<const std::string> &document);

    // Whether the database answered within a second.
    bool healthy();

  private:
    // Makes `board` the board and its document the one served; the caller
    // holds write_lock_.
    void publish(std::vector<Entry> board);

    const int size_;
    ScoreStore store_;
    std::mutex write_lock_;                // one write to the store at a time
    mutable std::shared_mutex board_lock_; // guards board_ and document_
    std::vector<Entry> board_;             // best first, at most size_ entries
    std::shared_ptr<const std::string> document_;
};

} // namespace scoreserver

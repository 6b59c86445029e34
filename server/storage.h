// The Hall of Fame on disk: one SQLite file in WAL mode, every commit
// synchronised (synchronous=FULL), so that an acknowledged entry survives a
// crash of the server.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace scoreserver {

struct Entry {
    std::string name; // as submitted; may be empty
    int score;
    std::string id; // 32 lowercase hex digits chosen by the game, or empty (older games)
};

class ScoreStore {
  public:
    ScoreStore() = default;
    ~ScoreStore();
    ScoreStore(const ScoreStore &) = delete;
    ScoreStore &operator=(const ScoreStore &) = delete;

    // Opens (creating when missing) the database file. False with `error`.
    bool open(const std::string &path, std::string &error);

    // Stores one entry; true only once the transaction is committed.
    // Not thread-safe: the caller serialises writes.
    bool add(const Entry &entry, std::string &error);

    // The best `count` entries, best first, ties by earlier submission.
    bool best(int count, std::vector<Entry> &entries, std::string &error);

  private:
    bool exec(const char *sql, std::string &error);
    sqlite3 *db_ = nullptr;
};

} // namespace scoreserver

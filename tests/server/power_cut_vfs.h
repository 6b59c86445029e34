// A SQLite VFS for the durability tests, wrapped around the default one and
// made the default while it exists. For every file it keeps what a power cut
// would leave of it: the content as of its last successful sync (writes not
// yet synced are lost). It counts the syncs of write-ahead logs and can make
// the next write or sync of a log fail.
#pragma once

#include <string>

class PowerCutVfs {
  public:
    PowerCutVfs();
    ~PowerCutVfs();
    PowerCutVfs(const PowerCutVfs &) = delete;
    PowerCutVfs &operator=(const PowerCutVfs &) = delete;

    // Successful syncs of any "-wal" file so far.
    int log_syncs() const;

    enum class Failure { write, sync };
    // The next write or sync of a log fails with an I/O error.
    void fail_next(Failure failure);

    // Writes the database file `database` and its log as a power cut at this
    // moment would leave them, to `copy` and `copy`-wal.
    void power_cut_copy(const std::string &database, const std::string &copy) const;
};

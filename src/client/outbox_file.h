// The outbox file on disk (at outbox_path), for one occasion at a time.
//
// The file, its lock and its temporary files live in a folder that only the
// player can change; no link is followed and nothing but a regular file is
// opened, so that neither another user nor a stray link or named pipe can
// make the game write elsewhere or wait for ever.
#pragma once

#include <vector>

#include "outbox.h"

// The end of every line that tells that the outbox is not used on an
// occasion.
extern const char *const outbox_left_alone;

// True when something, of whatever kind, lies at outbox_path.
bool outbox_file_exists();

// The outbox for one occasion: its folder checked (and first made, when
// asked) and its lock held while the object lives. The lock is taken without
// blocking and tried again until the exchange's time limit has passed.
// When the outbox cannot be used (a folder that other users can change, a
// lock that is not a regular file or stays held by another program), usable()
// is false and one line on stderr has said why.
class OutboxOccasion {
  public:
    explicit OutboxOccasion(bool make_folder);
    ~OutboxOccasion();
    OutboxOccasion(const OutboxOccasion &) = delete;
    OutboxOccasion &operator=(const OutboxOccasion &) = delete;

    bool usable() const { return lock_ >= 0; }

    // The file's entries. A damaged file, or anything that is not a regular
    // file, is moved aside (never deleted) with one line on stderr, and its
    // readable entries are written to a new one. False, with a line on
    // stderr, when the file can be neither read nor moved aside.
    bool load(std::vector<OutboxEntry> &entries);

    // Replaces the file with `entries` in one step (a temporary file of a
    // fresh name, fsync, rename): a reader sees the old file or the new one,
    // also after a crash. No entries, no file. False, with a line on stderr,
    // when that cannot be done.
    bool save(const std::vector<OutboxEntry> &entries);

  private:
    int lock_ = -1;
};

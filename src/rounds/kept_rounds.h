// The player's last rounds, kept to be watched again (glorbix --watch FILE):
// ${XDG_DATA_HOME:-~/.local/share}/glorbix/rounds/, one file per round that
// ended with a hit, named round-DATE-TIME-NANOSECONDS-PID.json (UTC, so the
// names sort oldest first), in the format of watchable_round.h. The newest
// max_kept_rounds stay; older ones are deleted as new ones come.
//
// The files are written as the outbox is (regular_file.h): a temporary file of
// a fresh name, fsync, rename, no link followed, in folders only the player
// can change (private_folder.h).
#pragma once

#include <cstddef>
#include <string>

#include "watchable_round.h"

const std::size_t max_kept_rounds = 20;

// The folder; empty when there is none, and no round is kept.
extern std::string rounds_folder;

// Sets rounds_folder from XDG_DATA_HOME or HOME, without touching the disk.
void configure_rounds_from_environment();

// Writes the round as the newest file of the folder (made first if missing)
// and deletes the oldest beyond max_kept_rounds. Gives the file's path; empty,
// after one line on stderr, when the round could not be kept.
std::string keep_round(const WatchableRound &round);

// Writes the round again over its file at `path`, such as with the name it was
// then submitted under; nothing when the file has gone meanwhile. False, after
// one line on stderr, when it could not be written.
bool rewrite_kept_round(const std::string &path, const WatchableRound &round);

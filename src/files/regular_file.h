// Reading and replacing a file of the player's that nobody else may swap for
// something else: no link is followed, and nothing but a regular file is
// opened, so neither a stray link nor a named pipe can make the game read or
// write elsewhere, or wait for ever.
#pragma once

#include <cstddef>
#include <string>

enum class Reading { absent, read, not_a_file, failed };

// The whole of the regular file at `path`, up to one byte past `max_bytes` (so
// a caller sees that it was larger). Reading::failed leaves errno set.
Reading read_regular_file(const std::string &path, std::string &text, std::size_t max_bytes);

// Reads the open file `fd` to its end, or to one byte past `max_bytes` (so a
// caller sees that it was larger), appending to `text`. False, with errno set,
// when a read fails.
bool read_up_to(int fd, std::string &text, std::size_t max_bytes);

// Replaces the file at `path` with `text` in one step: a new file of a fresh
// name beside it (created only where no file or link of that name exists),
// written and synced, then renamed over `path`, and the folder synced. A
// reader sees the old file or the new one, also after a crash. A link at
// `path` is replaced, never followed. False, with errno set, when that fails;
// the temporary file is then removed.
bool replace_file(const std::string &path, const std::string &text);

// Syncs the folder that holds `path`, so that a rename or an unlink in it
// outlasts a crash.
bool sync_folder_of(const std::string &path);

// The folder part of `path`: everything before its last '/'.
std::string folder_of(const std::string &path);

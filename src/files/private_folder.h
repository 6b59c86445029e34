// A folder that only the player can change: where the game keeps files that
// another user must not be able to swap for a link or a file of their own.
#pragma once

#include <string>

// Makes `folder` and the folders above it that are missing, each readable and
// writable by the player alone (0700); false, with errno set, when that fails.
bool make_private_folder(const std::string &folder);

// Why another user could change what lies in `folder`, as words to end a
// sentence with ("can be written by other users"); empty when nobody but the
// player can. A folder must belong to the player and be writable by nobody
// else. The one exception is a folder writable by its group when that group is
// the player's own private group (Debian's user private groups, where a umask
// of 002 makes every new folder group-writable).
std::string why_folder_is_not_private(const std::string &folder);

// The folder the game keeps its files in, ${XDG_DATA_HOME:-$HOME/.local/share}/
// glorbix, from the environment and without touching the disk; empty when
// neither names an absolute folder (a relative one would put the files under
// whatever folder the game was started from).
std::string game_data_folder_from_environment();

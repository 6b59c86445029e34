// The settings file, ${XDG_CONFIG_HOME:-~/.config}/glorbix/settings.ini: one
// "name = value" per line, with "#" comment lines, for example
//
//     key_up = W
//     key_pause = Space
//     cookie_symbols = on
//     volume = 60
//     fullscreen = off
//     server = https://scores.example.org
//     ca_file = /home/ann/scores-ca.pem
//
// The game reads it at start and the Options screen writes it whole (a
// temporary file of a fresh name, fsync, rename), in a folder only the player
// can change; no link is followed either way. A value the game cannot read
// gives one line on standard error and leaves that setting at its default; so
// does a file it cannot read at all, for every setting.
#pragma once

#include <functional>
#include <string>

#include "settings.h"

// The settings file; empty when there is none (neither XDG_CONFIG_HOME nor
// HOME names an absolute folder).
extern std::string settings_path;

// Sets settings_path from XDG_CONFIG_HOME or HOME, without touching the disk.
// A relative folder in either is ignored; with neither, one line on stderr.
void configure_settings_from_environment();

// `settings` as read from settings_path: the defaults for whatever the file
// does not give or gives malformed, and all defaults without a file. Each
// fault gives a line on stderr (at most ten of them, then one line for the
// rest).
void load_settings();

// Writes `settings` to settings_path, making its folder when missing. False,
// with a line on stderr, when it cannot be written: there is no path, the
// folder can be changed by other users, the disk refuses it.
bool save_settings();

// Whether the file and the Options take `value` for the server (empty, or an
// address like http://host:port or https://host:port) and for the CA file
// (empty, or a path from / or ~/).
bool server_value_valid(const std::string &value);
bool ca_file_value_valid(const std::string &value);

// The file's text for `of`: every setting, each on its line, after a comment.
std::string settings_text(const Settings &of);

// The settings `text` gives, on the defaults. `complain` gets, for each
// malformed line or value, what is wrong with it and what is used instead
// ("line 3: volume \"loud\" is not a whole number from 0 to 100; 60 is used").
Settings read_settings_text(const std::string &text,
                            const std::function<void(const std::string &)> &complain);

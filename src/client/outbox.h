// The outbox: submissions that have not reached the Hall of Fame server yet,
// kept on disk so that a server out of reach loses no score. Each entry is
// the form body of one submission (name, score and its random id, and for a
// verified round its ticket and log), so that a re-send is the very request
// the server may already have stored.
//
// The file is ${XDG_DATA_HOME:-~/.local/share}/glorbix/outbox: a first line
// "glorbix outbox 1", then one form body per line, oldest first
// (outbox_format.h). Every change replaces it whole (temporary file, fsync,
// rename), under a lock that other games of the same player respect. A
// damaged file, or anything there that is not a regular file, is moved aside,
// never deleted, with one line on stderr; its readable entries are kept.
//
// On an occasion when the file cannot be used (its folder can be changed by
// other users, its lock stays held by another program past the exchange's
// time limit, the disk refuses it), one line on stderr says so and the game
// goes on: a new submission then waits in memory, is sent with the file's
// entries, and goes to the file on the next occasion that allows it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct OutboxEntry {
    std::string form; // name=...&score=...&id=...[&round=...&log=...]
    int score;
};

// The most entries the outbox keeps; beyond it the oldest is dropped, with a
// line on stderr.
const std::size_t max_outbox_entries = 100;

// The outbox file; empty when there is none, and nothing is kept.
extern std::string outbox_path;

// Sets outbox_path from XDG_DATA_HOME or HOME, without touching the disk. A
// relative folder in either is ignored.
void configure_outbox_from_environment();

// Adds a submission as the newest entry. True when the file holds it; false
// when there is no outbox_path, or the file could not take it on this
// occasion: it then waits in memory, which the game's end would lose.
bool keep_in_outbox(const std::string &form);

// The oldest `count` entries, oldest first: those of the file, then those
// waiting in memory.
std::vector<OutboxEntry> outbox_entries(std::size_t count);

// Removes the entries whose form bodies are in `forms`.
void remove_from_outbox(const std::vector<std::string> &forms);

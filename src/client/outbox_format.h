// The outbox's text: a first line "glorbix outbox 1", then one submission per
// line, oldest first, each the form body send_score built for it:
//
//   name=...&score=...&id=...                      a round the server cannot verify
//   name=...&score=...&id=...&round=...&log=...    a verified round
//
// Games from before verified rounds wrote only the first kind, and read a line
// of the second kind as damaged (they move the file aside and keep its other
// lines).
#pragma once

#include <string>
#include <vector>

#include "outbox.h"

// Reads one submission as send_score builds it, with or without a verified
// round's ticket and log (which must be well formed); false for anything else.
bool read_outbox_entry(const std::string &form, OutboxEntry &entry);

struct OutboxText {
    std::vector<OutboxEntry> entries;
    int damaged_line = 0; // the first line that is not an entry; 0 when none
};

// The entries of an outbox's text. A text that does not start with the
// first line is damaged at line 1 and gives no entries.
OutboxText read_outbox_text(const std::string &text);

// The text of an outbox holding `entries`.
std::string outbox_text(const std::vector<OutboxEntry> &entries);

// The JSON documents the server answers with: the Hall of Fame
// {"scores":[{"name":"...","score":"...","id":"...","verified":true},...]}, a
// round ticket and a verified entry's round.
#pragma once

#include <string>
#include <vector>

#include "storage.h"

namespace scoreserver {

// The entries in order as the JSON document, UTF-8. Scores are written as
// strings of decimal digits, as the game reads them; an empty name is shown
// as `empty_name`.
std::string scores_document(const std::vector<Entry> &entries, const std::string &empty_name);

// A page of a board's ranking: {"offset":"N","scores":[...]}, the entries as
// in scores_document, N the place of the first in the ranking (0 the best)
// as a string of decimal digits, as the scores are written.
std::string page_document(long long offset, const std::vector<Entry> &entries,
                          const std::string &empty_name);

// {"round":"...","seed":"...","rules":"..."}, numbers as strings.
std::string ticket_document(const Ticket &ticket);

// {"name":"...","score":"...","seed":"...","rules":"...","log":"..."}: the
// name as stored (an empty one stays empty), numbers as strings.
std::string round_document(const StoredRound &round);

} // namespace scoreserver

// What a get_scores request asks for, from the query of its target:
// period=all|day|week (all when not given), and a page of the board's
// ranking: offset=N and limit=M, or around=ID (the page that holds the
// entry with that public id).
#pragma once

#include <string>
#include <string_view>

#include "board_periods.h"

namespace scoreserver {

// The most entries a client may ask for on one page.
constexpr int max_page_entries = 100;

struct BoardQuery {
    Period period = Period::all;
    // offset, limit or around was given: a page of the ranking rather than
    // the board (the best --top entries) as the game reads it.
    bool paged = false;
    long long offset = 0;
    int limit = 0;      // 0: the board's size
    std::string around; // a public id; empty when not asked
};

// Reads the query of a get_scores target (what follows '?', without it).
// Each parameter may be given once; an unknown one, or a value out of its
// range, gives false with a one-line `reason`.
bool parse_board_query(std::string_view query, BoardQuery &board, std::string &reason);

// The query of a request target, without the '?'; empty when there is none.
std::string_view query_of(std::string_view target);

} // namespace scoreserver

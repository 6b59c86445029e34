// Pages of a board's ranking, for get_scores with offset and limit or with
// around: read from the database for each request, since a page may lie
// anywhere in the ranking, well past the board the game shows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "board_query.h"
#include "hall_of_fame.h"

namespace scoreserver {

struct PageRead {
    bool found = true;    // false: the entry asked for with around is not on that board
    long long offset = 0; // the place of the first entry in the ranking, 0 the best
    std::vector<Entry> entries;
};

// Reads the page `query` asks for (query.paged), of `board_size` entries
// unless it gives a limit. The page around an entry has it in its middle
// (on a page of an even size, the first of its two middles), or as near the
// middle as the ends of the ranking allow.
Outcome read_page(HallOfFame &hall, const BoardQuery &query, int board_size,
                  Clock::time_point deadline, PageRead &page, std::string &error);

// Where a page of `limit` entries around the entry at `index` of `count`
// ranked entries starts, among them.
std::size_t page_start_around(std::size_t index, std::size_t count, std::size_t limit);

} // namespace scoreserver

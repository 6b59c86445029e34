#include "board_pages.h"

#include <algorithm>

namespace scoreserver {

namespace {

// The page around the entry with the public id query.around, or found false.
Outcome read_around(HallOfFame &hall, const BoardScope &scope, const std::string &around,
                    long long limit, Clock::time_point deadline, PageRead &page,
                    std::string &error) {
    long long position = 0;
    Outcome outcome = hall.position(scope, around, deadline, page.found, position, error);
    if (outcome != Outcome::ok || !page.found)
        return outcome;
    // Every page of `limit` entries that holds it lies within these.
    const long long first = std::max(0LL, position - (limit - 1));
    std::vector<Entry> read;
    outcome = hall.ranked(scope, first, static_cast<int>(position - first + limit), deadline, read,
                          error);
    if (outcome != Outcome::ok)
        return outcome;
    // Entries committed between the two reads may have moved it a little.
    auto mine = std::find_if(read.begin(), read.end(),
                             [&](const Entry &entry) { return entry.public_id == around; });
    if (mine == read.end()) { // gone from the board meanwhile
        page.found = false;
        return Outcome::ok;
    }
    std::size_t start = page_start_around(static_cast<std::size_t>(mine - read.begin()),
                                          read.size(), static_cast<std::size_t>(limit));
    std::size_t end = std::min(read.size(), start + static_cast<std::size_t>(limit));
    page.offset = first + static_cast<long long>(start);
    page.entries.assign(std::make_move_iterator(read.begin() + static_cast<long>(start)),
                        std::make_move_iterator(read.begin() + static_cast<long>(end)));
    return Outcome::ok;
}

} // namespace

std::size_t page_start_around(std::size_t index, std::size_t count, std::size_t limit) {
    std::size_t before = (limit - 1) / 2;
    std::size_t start = index > before ? index - before : 0;
    // Near the end of the ranking the page takes more of the entries before.
    if (count >= limit)
        start = std::min(start, count - limit);
    return start;
}

Outcome read_page(HallOfFame &hall, const BoardQuery &query, int board_size,
                  Clock::time_point deadline, PageRead &page, std::string &error) {
    page = PageRead();
    const BoardScope scope = HallOfFame::scope_of(query.period, std::chrono::system_clock::now());
    const int limit = query.limit > 0 ? query.limit : board_size;
    if (!query.around.empty())
        return read_around(hall, scope, query.around, limit, deadline, page, error);
    page.offset = query.offset;
    return hall.ranked(scope, query.offset, limit, deadline, page.entries, error);
}

} // namespace scoreserver

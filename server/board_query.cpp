#include "board_query.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "validation.h"

namespace scoreserver {

namespace {

// Decimal digits only, at most `most`.
bool parse_count(const std::string &text, long long most, long long &value) {
    value = 0;
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > most)
            return false;
    }
    return true;
}

// The pairs of the query named as one of the board's own parameters. Before
// the board had parameters every query was ignored, so a client that adds one
// of its own (a cache breaker such as "_=123") still gets its board.
std::string board_parameters_of(std::string_view query) {
    static const std::string_view names[] = {"period", "offset", "limit", "around"};
    std::string kept;
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        const std::string_view name = pair.substr(0, pair.find('='));
        if (std::find(std::begin(names), std::end(names), name) != std::end(names))
            kept.append(kept.empty() ? "" : "&").append(pair);
        query.remove_prefix(std::min(end + 1, query.size()));
    }
    return kept;
}

} // namespace

std::string_view query_of(std::string_view target) {
    std::size_t mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

bool parse_board_query(std::string_view query, BoardQuery &board, std::string &reason) {
    board = BoardQuery();
    if (query.empty()) // the game's request: the board of all, on the shortest way
        return true;
    FormFields fields;
    if (!parse_form(board_parameters_of(query), {}, {"period", "offset", "limit", "around"}, fields,
                    reason)) {
        // The form's words, said of a query.
        if (reason.rfind("form field ", 0) == 0)
            reason = "query parameter " + reason.substr(11);
        else
            reason = "malformed percent escape in the query";
        return false;
    }
    if (fields.count("period") && !period_named(fields["period"], board.period)) {
        reason = "period must be all, day or week";
        return false;
    }
    board.paged = fields.count("offset") || fields.count("limit") || fields.count("around");
    if (fields.count("offset") && !parse_count(fields["offset"], INT_MAX, board.offset)) {
        reason = "offset must be a whole number from 0 to 2147483647";
        return false;
    }
    long long limit = 0;
    if (fields.count("limit") &&
        (!parse_count(fields["limit"], max_page_entries, limit) || limit == 0)) {
        reason = "limit must be a whole number from 1 to " + std::to_string(max_page_entries);
        return false;
    }
    board.limit = static_cast<int>(limit);
    if (fields.count("around")) {
        if (fields.count("offset")) {
            reason = "around and offset do not go together";
            return false;
        }
        if (!check_public_id(fields["around"])) {
            reason = "around must be an entry's id, 16 lowercase hexadecimal digits";
            return false;
        }
        board.around = fields["around"];
    }
    return true;
}

} // namespace scoreserver

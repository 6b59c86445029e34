// Which entries a board ranks, said once for every board query of both
// stores (the boards of each period, their pages, an entry's place on them),
// so that a condition on the entries is added in one place: never a hidden
// entry, only verified ones on a store opened so, and only a period's.
#pragma once

#include <string>

namespace scoreserver {

struct BoardFilter {
    bool verified_only = false; // the store ranks verified entries only
    // The query's parameter ("?3", "$3") holding the period's start as
    // utc_timestamp() writes it; empty for a board of every entry.
    std::string since_parameter;
    std::string table; // the columns' prefix in the query: "" or an alias and a dot ("o.")
};

// The conditions joined with AND; "" when every entry is ranked.
std::string board_condition(const BoardFilter &filter);

// " WHERE " and the conditions, or "" when there are none.
std::string board_where(const BoardFilter &filter);

// A query of one value: how many entries of the board rank before the one
// whose public id is `public_id_parameter`, no row when that one is not on
// the board. `tied_before` says when `o` comes before `me` at the same score,
// in the store's own tie order.
std::string board_position_sql(BoardFilter filter, const std::string &public_id_parameter,
                               const std::string &tied_before);

} // namespace scoreserver

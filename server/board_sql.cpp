#include "board_sql.h"

#include <vector>

namespace scoreserver {

std::string board_condition(const BoardFilter &filter) {
    // An entry an operator hid (glorbix-server admin hide) is on no board.
    std::vector<std::string> conditions = {filter.table + "hidden = 0"};
    if (filter.verified_only)
        conditions.push_back(filter.table + "round IS NOT NULL");
    // Both stores keep the submission time in a form that compares with
    // the period's start: SQLite as text of the same shape, PostgreSQL as a
    // timestamp the text is read into.
    if (!filter.since_parameter.empty())
        conditions.push_back(filter.table + "submitted_at >= " + filter.since_parameter);
    std::string joined;
    for (const std::string &condition : conditions)
        joined += (joined.empty() ? "" : " AND ") + condition;
    return joined;
}

std::string board_where(const BoardFilter &filter) {
    std::string condition = board_condition(filter);
    return condition.empty() ? "" : " WHERE " + condition;
}

std::string board_position_sql(BoardFilter filter, const std::string &public_id_parameter,
                               const std::string &tied_before) {
    filter.table = "o.";
    const std::string theirs = board_condition(filter);
    filter.table = "me.";
    const std::string mine = board_condition(filter);
    // Two counts, each a range of the rank index.
    const std::string among =
        "SELECT COUNT(*) FROM scores AS o WHERE " + (theirs.empty() ? "" : theirs + " AND ");
    return "SELECT (" + among + "o.score > me.score) + (" + among + "o.score = me.score AND " +
           tied_before + ") FROM scores AS me WHERE me.public_id = " + public_id_parameter +
           (mine.empty() ? "" : " AND " + mine);
}

} // namespace scoreserver

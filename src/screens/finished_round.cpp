// The round just ended with a hit, kept for watching again: written when the
// hit comes (a game closed during the name entry still keeps it), and
// written again with the name once the score is submitted.
#include "globals.h"
#include "kept_rounds.h"
#include "name_rule.h"
#include "screens.h"

namespace {

WatchableRound finished_round;
std::string finished_round_path; // empty once named, or when not kept

bool name_allowed(const std::string &submitted_name) {
    if (submitted_name.size() > protocol::max_name_length)
        return false;
    for (unsigned char c : submitted_name)
        if (!protocol::name_code_allowed(c))
            return false;
    return true;
}

} // namespace

void keep_finished_round() {
    finished_round_path.clear();
    if (!round_origin)
        return;
    finished_round = WatchableRound{"", score, *round_origin, current_rules_version, round_log};
    finished_round_path = keep_round(finished_round);
}

void name_finished_round(const std::string &submitted_name) {
    if (finished_round_path.empty() || !name_allowed(submitted_name))
        return;
    finished_round.name = submitted_name;
    rewrite_kept_round(finished_round_path, finished_round);
    finished_round_path.clear();
}

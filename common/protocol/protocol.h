// What the game and the Hall of Fame server say to each other: the paths of
// the endpoints and the names of the form fields and answer members.
#pragma once

namespace protocol {

// The endpoints, as paths on the server.
constexpr const char *is_highscore_path = "/games/glorbix/is_highscore.php";
constexpr const char *send_score_path = "/games/glorbix/send_score.php";
constexpr const char *get_scores_path = "/games/glorbix/get_scores.php";
// A ticket for a round the server can verify: its seed and its rules version.
constexpr const char *new_round_path = "/games/glorbix/new_round.php";
// The seed and log of a verified entry, for anyone to check or watch.
constexpr const char *replay_path = "/games/glorbix/replay.php";

// Form fields (application/x-www-form-urlencoded). is_highscore takes the
// score; send_score the name, the score and the submission id, and for a
// verified round its ticket and its log (round_log.h), in this order.
constexpr const char *name_field = "name";
constexpr const char *score_field = "score";
constexpr const char *id_field = "id";
constexpr const char *round_field = "round";
constexpr const char *log_field = "log";

// The members of a ticket (the JSON answer of new_round), all strings: the
// ticket's id, the seed of the round's generator and the rules version.
constexpr const char *ticket_round_member = "round";
constexpr const char *ticket_seed_member = "seed";
constexpr const char *ticket_rules_member = "rules";

} // namespace protocol

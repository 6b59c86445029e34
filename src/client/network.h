// The high-score client: the three exchanges with the Hall of Fame server,
// and the small text conversions they need.
//
// Each exchange runs on the calling thread and blocks it until it is over, but
// never for longer than server_settings.time_limit (server_address.h); an
// exchange cut off by that limit ends in the same failure path as an
// unreadable answer. Nothing is left running when a call returns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main.h"
#include "round_ticket.h"

// The decimal text of an int: a minus sign if negative, then the digits.
std::string itos(int value);

// The characters of `to_convert` between its first and its last, each narrowed
// to its low 8 bits; empty when it has fewer than two characters.
std::string wstos(const std::wstring &to_convert);

// The server's word on a score: it earns a place, it does not (also when the
// server answered with an error), or the server could not be asked at all (no
// connection, or no readable answer within the time limit: status 1000 or
// 1001).
enum class HighScoreAnswer { yes, no, unreachable };

// Asks the server whether `score` earns a place in the Hall of Fame. When the
// server cannot be asked, or answers with an error, a line on stdout tells of
// that. Any answer of status 200 that contains "true" is a yes.
HighScoreAnswer ask_is_highscore(int score);

// True when ask_is_highscore gives yes.
bool is_highscore(int score);

// True unless an exchange a moment ago could not reach the server
// (reachability.h): a round then starts at once, without asking for a ticket.
bool may_ask_for_round_ticket();

// Asks the server for a ticket for the round that starts (new_round, an empty
// POST), which lets the server verify the round. None, and the round is played
// unverified, when the server was out of reach a moment ago (no exchange is
// made), has no tickets (404, said nowhere), cannot be reached or answers with
// another error (a line on stdout as for the other exchanges), or gives a
// ticket that cannot be read or is for other rules than `rules_version` (a
// line on stdout).
std::optional<RoundTicket> ask_new_round(int rules_version);

// What the server needs to verify a round: its ticket's id and the round's
// log as base64url text (round_log.h).
struct VerifiedRound {
    std::string round;
    std::string log;
};

// Submits the player's name (UTF-8) with the score, and with the round's
// ticket and log when it was `verified`. Success and failure are told on
// stdout. A submission that does not arrive waits in the outbox
// (outbox.h) for a later occasion, unless the server refused it for good (a
// 4xx other than 408 and 429). After a success the outbox is sent. Gives what
// became of the score: fate::saved, kept, refused or lost (main.h), lost when
// it neither arrived nor could be kept.
int send_score(std::string name, int score,
               const std::optional<VerifiedRound> &verified = std::nullopt);

// Sends the oldest submissions waiting in the outbox, at most 10, each within
// the usual time limit, and stops at the first that does not arrive. One line
// on stdout for each, as send_score prints it. An entry leaves the outbox
// when the server answered 200 or refused it for good.
void send_outbox();

// The Hall of Fame list in the server's order. Empty when the answer holds no
// readable list; the single entry "Failed to connect!" with 0 points when the
// server cannot be reached or does not answer with 200. An entry marked
// "verified": true with an "id" of 1 to 64 letters, digits, '-' or '_' gets
// that id as its replay_id.
std::vector<Score> get_scores();

// The list of a get_scores answer's body, in its order; empty when the body
// holds no readable list (then one line on stdout says so).
std::vector<Score> scores_from_body(const std::string &body);

// Asks the server for the round of the verified entry `replay_id`. True with
// the answer's body when the server answers 200; otherwise false, after a
// line on stdout as for the other exchanges.
bool get_replay(const std::string &replay_id, std::string &answer);

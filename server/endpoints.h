// What the server answers: the Hall of Fame's endpoints and /healthz, decided
// from a request that was read whole. Deciding never touches the database
// (carry_out in answers.h does).
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_query.h"
#include "protocol.h"
#include "round_log.h"
#include "storage.h"

namespace scoreserver {

using protocol::get_scores_path;
using protocol::is_highscore_path;
using protocol::new_round_path;
using protocol::replay_path;
using protocol::send_score_path;
constexpr const char *health_path = "/healthz";

// Largest request body accepted; a longer one is answered 413. The longest
// good body (a name of 20 escaped characters, a score and an id) is under
// 150 bytes.
constexpr std::size_t max_body_bytes = 1024;
// ... except a send_score body with a round and its log: the log's 64 KiB as
// base64url text (87,382 characters) and the rest fit.
constexpr std::size_t max_verified_body_bytes = 96 * 1024;
// Largest request header (request line and fields); a longer one gets 431.
constexpr std::size_t max_header_bytes = 8192;

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct Answer {
    int status = 200;
    std::string content_type = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // beside the two above
    bool close = false; // the connection ends after this answer
    std::string note;   // a line for the log besides the request's own (a refused score)
};

// A one-line plain-text answer.
Answer refusal(int status, const std::string &reason);

// 422 for a score that is refused for what it claims (an unverified one on a
// board of verified entries, a round that does not re-play to it...), with
// the reason for the log too.
Answer refused_score(const std::string &reason);

// The path of a request target, without its query; it points into the request.
std::string_view path_of(const Request &request);

// Which rate limits a request counts against.
enum class Limits { none, requests, requests_and_submissions, requests_and_rounds };
Limits limits_for(const Request &request);

// What a request asks of the Hall of Fame, once its method, path and form
// were checked; `none` carries the answer itself (a refusal).
// `verify` is a submission with a round to re-play before it is stored: its
// log decoded in `log`, its text in entry.log.
struct Work {
    // board: the board of a period, as the game reads it; page: a page of
    // its ranking.
    enum Kind { none, qualifies, submit, verify, new_round, replay, board, page, health };
    Kind kind = none;
    Answer answer;
    int score = 0;
    Entry entry{"", 0, ""};
    protocol::RoundLog log;
    std::string public_id; // replay: the entry asked for
    BoardQuery query;      // board and page: what get_scores asked for
};

// With `verified_only`, a submission without a round is refused.
Work decide(const Request &request, bool verified_only = false);

} // namespace scoreserver

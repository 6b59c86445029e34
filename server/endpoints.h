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

#include "protocol.h"
#include "storage.h"

namespace scoreserver {

using protocol::get_scores_path;
using protocol::is_highscore_path;
using protocol::send_score_path;
constexpr const char *health_path = "/healthz";

// Largest request body accepted; a longer one is answered 413. The longest
// good body (a name of 20 escaped characters, a score and an id) is under
// 150 bytes.
constexpr std::size_t max_body_bytes = 1024;
// Largest request header (request line and fields); a longer one gets 431.
constexpr std::size_t max_header_bytes = 8192;

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct Answer {
    int status = 200;
    std::string content_type = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // beside the two above
    bool close = false; // the connection ends after this answer
};

// A one-line plain-text answer.
Answer refusal(int status, const std::string &reason);

// The path of a request target, without its query; it points into the request.
std::string_view path_of(const Request &request);

// Which rate limits a request counts against.
enum class Limits { none, requests, requests_and_submissions };
Limits limits_for(const Request &request);

// What a request asks of the Hall of Fame, once its method, path and form
// were checked; `none` carries the answer itself (a refusal).
struct Work {
    enum Kind { none, qualifies, submit, board, health };
    Kind kind = none;
    Answer answer;
    int score = 0;
    Entry entry;
};

Work decide(const Request &request);

} // namespace scoreserver

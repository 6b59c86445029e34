// Feeds arbitrary bytes to the server's reading of a request, as they would
// come off a connection: the HTTP parser with the server's limits, the
// framing rules, and the endpoints' decision on path, method, form, score,
// name, id, and a verified round's ticket and log (everything before the
// database). The same bytes also go straight to the form and score readers,
// and to the round log's readers as its bytes and as its text; a log they
// accept must be one the encoder writes and the decoder reads back the same
// (numbers may be written longer than they need, up to 5 bytes), and a short
// one is re-played.
// Whatever is accepted must be what the rules allow; every refusal must be
// a one-line answer.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base64url.h"
#include "endpoints.h"
#include "framing.h"
#include "replay.h"
#include "round_log.h"
#include "validation.h"

namespace {

namespace http = boost::beast::http;
using namespace scoreserver;

[[noreturn]] void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

void check_refusal(const Answer &answer) {
    if (answer.status < 400 || answer.status > 599)
        fail("a refusal with a status outside 4xx/5xx", std::to_string(answer.status));
    if (answer.body.empty() || answer.body.find('\n') != answer.body.size() - 1)
        fail("a refusal that is not one line", answer.body);
}

bool lowercase_hex(const std::string &text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void check_log(const protocol::RoundLog &log, const std::string &text) {
    if (log.frames > protocol::max_round_frames)
        fail("a log over the frame cap", std::to_string(log.frames));
    protocol::RoundLog again;
    std::string reason;
    if (!protocol::read_round_log_text(base64url_encode(protocol::encode_round_log(log)), again,
                                       reason) ||
        log != again)
        fail("a log accepted that does not read back as written", text);
}

void check_work(const Request &request, const Work &work, bool verified_only) {
    bool post = request.method() == http::verb::post;
    bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    std::string path(path_of(request));
    if (work.kind != Work::none && work.kind != Work::verify &&
        request.body().size() > max_body_bytes)
        fail("a body over the limit", std::to_string(request.body().size()));
    switch (work.kind) {
    case Work::none:
        return check_refusal(work.answer);
    case Work::qualifies:
        if (!post || path != is_highscore_path || work.score < 0)
            fail("a question the rules do not allow", path);
        return;
    case Work::new_round:
        if (!post || path != new_round_path)
            fail("a ticket asked for the rules do not allow", path);
        return;
    case Work::replay:
        if (!get || path != replay_path || work.public_id.size() != 16 ||
            !lowercase_hex(work.public_id))
            fail("a replay the rules do not allow", path + " " + work.public_id);
        return;
    case Work::verify:
        if (work.entry.round.size() != 32 || !lowercase_hex(work.entry.round))
            fail("a malformed round", work.entry.round);
        check_log(work.log, work.entry.log);
        if (request.body().size() > max_verified_body_bytes)
            fail("a body over the verified limit", std::to_string(request.body().size()));
        [[fallthrough]];
    case Work::submit: {
        const Entry &entry = work.entry;
        if (work.kind == Work::submit && verified_only)
            fail("an unverified submission taken by a verified-only server", entry.name);
        if (!post || path != send_score_path || entry.score < 0 ||
            entry.name.size() > max_name_length)
            fail("a submission the rules do not allow", path + " " + entry.name);
        for (unsigned char c : entry.name)
            if (c < 1 || c > 127)
                fail("a name with a byte outside 1 to 127", entry.name);
        if (!entry.id.empty() && (entry.id.size() != 32 || !lowercase_hex(entry.id)))
            fail("a malformed id", entry.id);
        return;
    }
    case Work::page: {
        const BoardQuery &query = work.query;
        if (query.limit < 0 || query.limit > max_page_entries || query.offset < 0 ||
            (!query.around.empty() &&
             (query.offset != 0 || query.around.size() != 16 || !lowercase_hex(query.around))))
            fail("a page the rules do not allow", std::string(request.target()));
        [[fallthrough]];
    }
    case Work::board:
    case Work::health:
        if (post)
            fail("a POST answered like a GET", path);
        return;
    }
}

// The bytes as one request on a fresh connection that then ends.
void as_request(const std::string &bytes) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(max_header_bytes));
    parser.body_limit(max_verified_body_bytes);
    parser.eager(true);
    boost::system::error_code error;
    std::size_t used = 0;
    while (!error && !parser.is_done() && used < bytes.size())
        used += parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), error);
    if (!parser.got_some())
        return; // a connection that ended before its first byte
    if (error == http::error::need_more || (!error && !parser.is_done())) {
        error = {};
        parser.put_eof(error); // the connection ends here
    }
    if (error) {
        if (auto refusal = answer_to_unreadable(error)) {
            check_refusal(*refusal);
            if (!refusal->close)
                fail("an unreadable request leaves the connection open", error.message());
        }
        return;
    }
    const Request &request = parser.get();
    if (auto refusal = refuse_framing(request)) {
        check_refusal(*refusal);
        if (!refusal->close)
            fail("ill-framed request leaves the connection open", refusal->body);
        return;
    }
    limits_for(request);
    check_work(request, decide(request), false);
    check_work(request, decide(request, true), true);
}

// The bytes as a round log's bytes and as its text. A short log accepted is
// re-played from a seed of the bytes: a pure function that ends as the log
// allows.
void as_round_log(const std::string &bytes) {
    protocol::RoundLog log;
    std::string reason;
    if (protocol::decode_round_log(bytes, log, reason)) {
        check_log(log, bytes);
        if (log.frames <= 2000) {
            std::uint32_t seed = 0;
            for (unsigned char c : bytes)
                seed = seed * 31 + c;
            ReplayOutcome outcome = replay_round(seed, log, current_rules_version);
            bool hit = outcome.ending == ReplayOutcome::hit_on_last_frame ||
                       outcome.ending == ReplayOutcome::hit_before_the_end;
            if (outcome.frames_played > log.frames || outcome.score < 0 ||
                (outcome.ending == ReplayOutcome::hit_on_last_frame) !=
                    (hit && outcome.frames_played == log.frames) ||
                (outcome.ending == ReplayOutcome::not_over && outcome.frames_played != log.frames))
                fail("a re-play that ends as its log does not allow", bytes);
            ReplayOutcome again = replay_round(seed, log, current_rules_version);
            if (again.ending != outcome.ending || again.score != outcome.score)
                fail("a re-play that differs the second time", bytes);
        }
    } else if (reason.rfind("log malformed: ", 0) != 0 || reason.find('\n') != std::string::npos) {
        fail("a log refused without its one-line reason", reason);
    }
    if (protocol::read_round_log_text(bytes, log, reason))
        check_log(log, bytes);
    else if (reason.rfind("log malformed: ", 0) != 0)
        fail("a log text refused without its one-line reason", reason);
}

// The bytes as a form body and as a score.
void as_form(const std::string &bytes) {
    FormFields fields;
    std::string reason;
    if (parse_form(bytes, {"name", "score"}, {"id", "round", "log"}, fields, reason)) {
        if (!fields.count("name") || !fields.count("score") || fields.size() > 5)
            fail("a form with fields missing or extra", bytes);
    } else if (reason.empty()) {
        fail("a refused form without a reason", bytes);
    }
    int score = -1;
    if (parse_score(bytes, score, reason) &&
        (bytes.empty() || bytes.find_first_not_of("0123456789") != std::string::npos ||
         std::stoll(bytes) != score))
        fail("a score read wrong", bytes);
    std::string id_reason;
    if (check_id(bytes, id_reason) != (bytes.size() == 32 && lowercase_hex(bytes)))
        fail("an id judged wrong", bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    as_request(bytes);
    as_form(bytes);
    as_round_log(bytes);
    return 0;
}

// Feeds arbitrary bytes to the server's reading of a request, as they would
// come off a connection: the HTTP parser with the server's limits, the
// framing rules, and the endpoints' decision on path, method, form, score,
// name and id (everything before the database). The same bytes also go
// straight to the form and score readers. Whatever is accepted must be what
// the rules allow; every refusal must be a one-line answer.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "endpoints.h"
#include "framing.h"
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

void check_work(const Request &request, const Work &work) {
    bool post = request.method() == http::verb::post;
    std::string path(path_of(request));
    switch (work.kind) {
    case Work::none:
        return check_refusal(work.answer);
    case Work::qualifies:
        if (!post || path != is_highscore_path || work.score < 0)
            fail("a question the rules do not allow", path);
        return;
    case Work::submit: {
        const Entry &entry = work.entry;
        if (!post || path != send_score_path || entry.score < 0 ||
            entry.name.size() > max_name_length)
            fail("a submission the rules do not allow", path + " " + entry.name);
        for (unsigned char c : entry.name)
            if (c < 1 || c > 127)
                fail("a name with a byte outside 1 to 127", entry.name);
        if (!entry.id.empty() && (entry.id.size() != 32 || !lowercase_hex(entry.id)))
            fail("a malformed id", entry.id);
        if (request.body().size() > max_body_bytes)
            fail("a body over the limit", std::to_string(request.body().size()));
        return;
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
    parser.body_limit(max_body_bytes);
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
    check_work(request, decide(request));
}

// The bytes as a form body and as a score.
void as_form(const std::string &bytes) {
    FormFields fields;
    std::string reason;
    if (parse_form(bytes, {"name", "score"}, {"id"}, fields, reason)) {
        if (!fields.count("name") || !fields.count("score") || fields.size() > 3)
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
    return 0;
}

/*
 * Holds requests to strict framing before anything is decided. answer_to_unreadable turns a parser
 * error into a refusal, and refuse_framing checks the version and framing headers of a request the
 * parser accepted. Every refusal made here sets close, so the connection ends after its answer.
 */
#include "framing.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace scoreserver {

namespace {

namespace http = boost::beast::http;

Answer closing(int status, const std::string &reason) {
    Answer answer = refusal(status, reason);
    answer.close = true;
    return answer;
}

// Indexing a field yields only its first value; repeats show up only by counting.
std::size_t count(const Request &request, http::field field) {
    auto range = request.equal_range(field);
    return static_cast<std::size_t>(std::distance(range.first, range.second));
}

// An empty value fails, and so does any sign or space: "", "+5" and " 5" are all refused.
bool digits_only(boost::beast::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// An error outside Beast's HTTP category (a socket or timer error) gets no answer. So do
// end_of_stream and partial_message, where the peer stopped sending.
std::optional<Answer> answer_to_unreadable(const boost::system::error_code &error) {
    if (error.category() != http::make_error_code(http::error::bad_method).category() ||
        error == http::error::end_of_stream || error == http::error::partial_message)
        return std::nullopt;
    // The reason names max_verified_body_bytes, the largest body any request may have.
    if (error == http::error::body_limit)
        return closing(413, "request body larger than " + std::to_string(max_verified_body_bytes) +
                                " bytes");
    if (error == http::error::header_limit)
        return closing(431,
                       "request header larger than " + std::to_string(max_header_bytes) + " bytes");
    return closing(400, "malformed request");
}

std::optional<Answer> refuse_framing(const Request &request) {
    // A later 1.x is read as 1.1.
    if (request.version() < 10 || request.version() > 19)
        return closing(505, "HTTP version not supported; use HTTP/1.1");
    std::size_t lengths = count(request, http::field::content_length);
    std::size_t encodings = count(request, http::field::transfer_encoding);
    if (lengths > 1 || (lengths == 1 && !digits_only(request[http::field::content_length])))
        return closing(400, "malformed or repeated Content-Length");
    if (encodings > 0 && lengths > 0)
        return closing(400, "Content-Length together with Transfer-Encoding");
    // The whole value is compared ignoring case, so "Chunked" passes but "gzip, chunked" is
    // refused.
    if (encodings > 1 ||
        (encodings == 1 &&
         !boost::beast::iequals(request[http::field::transfer_encoding], "chunked")))
        return closing(400, "only Transfer-Encoding: chunked is understood");
    // HTTP/1.0 requests may have no Host or several.
    if (request.version() >= 11 && count(request, http::field::host) != 1)
        return closing(400, "an HTTP/1.1 request needs exactly one Host");
    return std::nullopt;
}

} // namespace scoreserver

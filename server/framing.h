// How a request is delimited, held strictly: behind a proxy, two readings of
// where a request ends let one request hide another.
#pragma once

#include <boost/system/error_code.hpp>
#include <optional>

#include "endpoints.h"

namespace scoreserver {

// The refusal for a request the parser itself gave up on (413 for a body
// over the limit, 431 for a header over it, 400 otherwise), or nothing when
// `error` is not about the request's form (the peer went away, the time ran
// out): such a connection is closed without an answer.
std::optional<Answer> answer_to_unreadable(const boost::system::error_code &error);

// What the parser lets through but the server refuses: more than one
// Content-Length or one that is not just digits, Transfer-Encoding beside
// Content-Length or other than a single "chunked", an HTTP/1.1 request
// without exactly one Host, versions other than 1.x. The refusal
// closes the connection; nothing when the framing is sound.
std::optional<Answer> refuse_framing(const Request &request);

} // namespace scoreserver

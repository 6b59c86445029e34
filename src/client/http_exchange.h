// One HTTP exchange with the Hall of Fame server, on the calling thread and
// bounded in time and size.
#pragma once

#include <string>

struct HttpOutcome {
    // The HTTP status of the answer, or the client's own: 1001 when no
    // connection could be made (refused, unknown host, TLS handshake or
    // certificate refused), 1000 for an answer that was unreadable, larger than
    // max_answer_bytes or not complete within the time limit.
    int status;
    std::string body;
};

const int invalid_response = 1000;
const int connection_failed = 1001;

// The most of an answer body the game reads.
const std::size_t max_answer_bytes = 8 * 1024 * 1024;

// A POST of form data (application/x-www-form-urlencoded) to `path` (from the
// server's root: "/games/..."), at the server of server_settings. Returns within
// server_settings.time_limit.
HttpOutcome post_form(const char *path, const std::string &form);

// A GET of `path`, likewise.
HttpOutcome get(const char *path);

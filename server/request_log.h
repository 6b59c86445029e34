// The server's log: one line per request, on standard error or in a file
// that is rotated by size. Bodies are never logged; neither are query
// strings.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <string>

namespace scoreserver {

constexpr std::uintmax_t log_rotation_bytes = 10 * 1024 * 1024;
constexpr int log_files_kept = 2;
constexpr std::chrono::seconds log_rotation_retry{60};

// From now on every line goes to `path` (appended to) instead of standard
// error. Once the file would pass `rotate_at` bytes it is renamed path.1,
// path.1 becomes path.2 and so on, `keep` (at least 1) older files in all, and a new
// file is started. A rotation that fails is tried again after `retry_every`;
// meanwhile lines go on into the file up to twice `rotate_at`, and past that
// they are dropped (said once on standard error) until a rotation succeeds.
// When the path is gone or names another file (deleted, moved aside), the
// file is opened again at the path within a second. False with `error` when
// the file cannot be opened.
bool log_to_file(const std::string &path, std::string &error,
                 std::uintmax_t rotate_at = log_rotation_bytes, int keep = log_files_kept,
                 std::chrono::seconds retry_every = log_rotation_retry);

// Opens the log file again at its path now (SIGHUP), and tries a rotation
// that failed again at the next line. False with `error` when it cannot be
// opened (the lines keep going where they went) or the log is standard error.
bool reopen_log(std::string &error);

// Back to standard error (closes the file).
void log_to_standard_error();

// Writes one line (a line end is added), whole, even when several threads
// log at once, after the request lines queued before it.
void log_line(const std::string &line);

// Queues one request line (a line end is added) and returns at once: a
// thread of the log's own writes the queued lines a few milliseconds later,
// many in one write, so that a disk that is slow to take them never holds up
// a connection. When more than a few megabytes wait, lines are dropped and
// their number is logged once the rest is written.
void log_request(const std::string &line);

// Writes the queued request lines now.
void flush_log();

// The line for one answered request: time, method, path, status and the
// milliseconds it took. Characters of the method and path that could break
// the line are shown as "?".
std::string request_line(const std::string &method, const std::string &path, int status,
                         double milliseconds);
// The same, appended to `line`.
void append_request_line(std::string &line, const std::string &method, const std::string &path,
                         int status, double milliseconds);
// After that, the client's address and, for a submission (a non-empty
// `submission_id`, "-" when it had none), "submission=ID entry=ID": the id
// the game gave it and the public id of the entry it stored ("-" when it
// stored none: refused, failed or a repeat).
void append_request_origin(std::string &line, const boost::asio::ip::address &client,
                           const std::string &submission_id, const std::string &entry_id);

} // namespace scoreserver

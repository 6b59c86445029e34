// The server's log: one line per request, on standard error or in a file
// that is rotated by size. Bodies are never logged; neither are query
// strings.
#pragma once

#include <cstdint>
#include <string>

namespace scoreserver {

constexpr std::uintmax_t log_rotation_bytes = 10 * 1024 * 1024;
constexpr int log_files_kept = 2;

// From now on every line goes to `path` (appended to) instead of standard
// error. Once the file would pass `rotate_at` bytes it is renamed path.1,
// path.1 becomes path.2 and so on, `keep` (at least 1) older files in all, and a new
// file is started. False with `error` when the file cannot be opened.
bool log_to_file(const std::string &path, std::string &error,
                 std::uintmax_t rotate_at = log_rotation_bytes, int keep = log_files_kept);

// Back to standard error (closes the file).
void log_to_standard_error();

// Writes one line (a line end is added), whole, even when several threads
// log at once.
void log_line(const std::string &line);

// The line for one answered request: time, method, path, status and the
// milliseconds it took. Characters of the method and path that could break
// the line are shown as "?".
std::string request_line(const std::string &method, const std::string &path, int status,
                         double milliseconds);

} // namespace scoreserver

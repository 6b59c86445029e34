// The server's log: one line per request on standard error. Bodies are never
// logged; neither are query strings.
#pragma once

#include <string>

namespace scoreserver {

// Writes one line (a line end is added) to standard error, whole, even when
// several threads log at once.
void log_line(const std::string &line);

// Starts the clock of the request being served on this thread.
void start_request_clock();

// The line for one answered request: time, method, path, status,
// milliseconds since start_request_clock on this thread ("-" when the clock
// was not started for this request). Characters of the path that could break
// the line are shown as "?". Stops the clock of this thread.
std::string request_line(const std::string &method, const std::string &path, int status);

} // namespace scoreserver

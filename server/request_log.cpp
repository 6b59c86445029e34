#include "request_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

namespace scoreserver {

namespace {

using Clock = std::chrono::steady_clock;
// Unset for a request that httplib refuses before it reaches the server's
// handlers: its time is unknown.
thread_local std::optional<Clock::time_point> request_start;

std::string printable(const std::string &text, std::size_t limit) {
    if (text.empty())
        return "-";
    std::string out;
    for (unsigned char c : text.substr(0, limit))
        out += (c < 33 || c > 126) ? '?' : static_cast<char>(c);
    if (text.size() > limit)
        out += "...";
    return out;
}

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace

void log_line(const std::string &line) {
    static std::mutex writing;
    std::lock_guard<std::mutex> lock(writing);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void start_request_clock() {
    request_start = Clock::now();
}

std::string request_line(const std::string &method, const std::string &path, int status) {
    char figures[48];
    if (request_start) {
        double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - *request_start).count();
        std::snprintf(figures, sizeof figures, " %d %.2f ms", status, ms);
    } else {
        std::snprintf(figures, sizeof figures, " %d - ms", status);
    }
    request_start.reset(); // the next request on this thread starts its own clock
    return utc_now() + " " + printable(method, 16) + " " + printable(path, 200) + figures;
}

} // namespace scoreserver

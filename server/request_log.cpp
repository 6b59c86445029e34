#include "request_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace scoreserver {

namespace {

using Clock = std::chrono::steady_clock;
thread_local Clock::time_point request_start = Clock::now();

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
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - request_start).count();
    char figures[48];
    std::snprintf(figures, sizeof figures, " %d %.2f ms", status, ms);
    return utc_now() + " " + printable(method, 16) + " " + printable(path, 200) + figures;
}

} // namespace scoreserver

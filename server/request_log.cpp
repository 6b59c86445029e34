#include "request_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace scoreserver {

namespace {

// Where the lines go. Guarded by `lock`.
struct Sink {
    std::mutex lock;
    int fd = STDERR_FILENO;
    std::string path; // empty: standard error
    std::uintmax_t size = 0;
    std::uintmax_t rotate_at = 0;
    int keep = 0;
    bool rotates = false; // only a regular file is rotated (not /dev/null, a pipe...)
};

Sink &sink() {
    static Sink the_sink;
    return the_sink;
}

int open_for_append(const std::string &path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Shifts path -> path.1 -> path.2 ... and starts an empty file. On failure
// the lines keep going to the file as it is.
void rotate(Sink &s) {
    for (int i = s.keep - 1; i >= 1; --i)
        std::rename((s.path + "." + std::to_string(i)).c_str(),
                    (s.path + "." + std::to_string(i + 1)).c_str());
    if (std::rename(s.path.c_str(), (s.path + ".1").c_str()) != 0)
        return;
    int fresh = open_for_append(s.path);
    if (fresh < 0)
        return;
    ::close(s.fd);
    s.fd = fresh;
    s.size = 0;
}

void write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a log that cannot be written must not stop the server
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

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

bool log_to_file(const std::string &path, std::string &error, std::uintmax_t rotate_at, int keep) {
    int fd = open_for_append(path);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    fstat(fd, &status);
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.fd != STDERR_FILENO)
        ::close(s.fd);
    s.fd = fd;
    s.path = path;
    s.size = static_cast<std::uintmax_t>(status.st_size);
    s.rotate_at = rotate_at;
    s.keep = keep;
    s.rotates = S_ISREG(status.st_mode);
    return true;
}

void log_to_standard_error() {
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.fd != STDERR_FILENO)
        ::close(s.fd);
    s.fd = STDERR_FILENO;
    s.path.clear();
    s.rotates = false;
}

void log_line(const std::string &line) {
    std::string whole = line + "\n";
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.rotates && s.size > 0 && s.size + whole.size() > s.rotate_at)
        rotate(s);
    write_all(s.fd, whole.data(), whole.size());
    s.size += whole.size();
}

std::string request_line(const std::string &method, const std::string &path, int status,
                         double milliseconds) {
    char figures[48];
    std::snprintf(figures, sizeof figures, " %d %.2f ms", status, milliseconds);
    return utc_now() + " " + printable(method, 16) + " " + printable(path, 200) + figures;
}

} // namespace scoreserver

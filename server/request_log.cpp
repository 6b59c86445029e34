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

using Clock = std::chrono::steady_clock;

// How often the log file's path is looked at, to follow a file that was
// deleted or moved aside.
constexpr auto path_check_interval = std::chrono::seconds(1);

// Where the lines go. Guarded by `lock`.
struct Sink {
    std::mutex lock;
    int fd = STDERR_FILENO;
    std::string path; // empty: standard error
    dev_t device = 0; // of the file open at fd
    ino_t inode = 0;
    std::uintmax_t size = 0;
    std::uintmax_t rotate_at = 0;
    int keep = 0;
    bool rotates = false; // only a regular file is rotated (not /dev/null, a pipe...)
    std::chrono::seconds retry_every{0};
    bool rotation_failed = false;
    Clock::time_point rotation_failed_at;
    std::string rotation_failure; // why, for standard error
    Clock::time_point path_checked_at;
    bool dropping = false;          // the file is full and could not be rotated
    unsigned long long dropped = 0; // lines dropped meanwhile, noted in the next file
};

Sink &sink() {
    static Sink the_sink;
    return the_sink;
}

int open_for_append(const std::string &path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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

void write_line(Sink &s, const std::string &whole) {
    write_all(s.fd, whole.data(), whole.size());
    s.size += whole.size();
}

// The lines go to `fd`, just opened at s.path, from now on.
void take_file(Sink &s, int fd) {
    struct stat status {};
    fstat(fd, &status);
    if (s.fd != STDERR_FILENO)
        ::close(s.fd);
    s.fd = fd;
    s.device = status.st_dev;
    s.inode = status.st_ino;
    s.size = static_cast<std::uintmax_t>(status.st_size);
    s.rotates = S_ISREG(status.st_mode);
    s.dropping = false;
}

// Opens s.path again; false (errno set) when it cannot be.
bool reopen(Sink &s) {
    int fd = open_for_append(s.path);
    if (fd < 0)
        return false;
    take_file(s, fd);
    return true;
}

// A file that was deleted or moved aside would swallow every line: when the
// path no longer names the file being written, it is opened again there.
void follow_path(Sink &s) {
    Clock::time_point now = Clock::now();
    if (s.path.empty() || now - s.path_checked_at < path_check_interval)
        return;
    s.path_checked_at = now;
    struct stat status {};
    if (::stat(s.path.c_str(), &status) == 0 && status.st_dev == s.device &&
        status.st_ino == s.inode)
        return;
    reopen(s); // when it cannot be, the lines go where they went until the next look
}

// Shifts path -> path.1 -> path.2 ... and starts an empty file. False (errno
// set) when the file could not be renamed or the new one opened; the lines
// then keep going to the file as it is.
bool rotate(Sink &s) {
    for (int i = s.keep - 1; i >= 1; --i)
        std::rename((s.path + "." + std::to_string(i)).c_str(),
                    (s.path + "." + std::to_string(i + 1)).c_str());
    if (std::rename(s.path.c_str(), (s.path + ".1").c_str()) != 0)
        return false;
    int fresh = open_for_append(s.path);
    if (fresh < 0)
        return false;
    take_file(s, fresh);
    return true;
}

// A line would take the file past the rotation size, and a rotation that
// failed (the folder cannot be written, say) is not tried again too soon.
bool rotation_due(const Sink &s, std::size_t line_size) {
    return s.rotates && s.size > 0 && s.size + line_size > s.rotate_at &&
           (!s.rotation_failed || Clock::now() - s.rotation_failed_at >= s.retry_every);
}

void try_rotation(Sink &s) {
    s.rotation_failed = !rotate(s);
    if (s.rotation_failed) {
        s.rotation_failed_at = Clock::now();
        s.rotation_failure = std::strerror(errno);
    }
}

// Past twice the rotation size, a file that cannot be rotated takes no more
// lines rather than fill the disk.
bool full(const Sink &s, std::size_t line_size) {
    return s.rotates && (s.dropping || s.size + line_size > 2 * s.rotate_at);
}

void drop(Sink &s) {
    ++s.dropped;
    if (s.dropping)
        return;
    s.dropping = true;
    std::string note = "glorbix-server: " + s.path + " cannot be rotated (" + s.rotation_failure +
                       ") and has reached " + std::to_string(s.size) +
                       " bytes: log lines are dropped until it can be rotated\n";
    write_all(STDERR_FILENO, note.data(), note.size());
}

void note_dropped(Sink &s) {
    write_line(s, "glorbix-server: " + std::to_string(s.dropped) +
                      " log lines were dropped while " + s.path + " could not be rotated\n");
    s.dropped = 0;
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

bool log_to_file(const std::string &path, std::string &error, std::uintmax_t rotate_at, int keep,
                 std::chrono::seconds retry_every) {
    int fd = open_for_append(path);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    take_file(s, fd);
    s.path = path;
    s.rotate_at = rotate_at;
    s.keep = keep;
    s.retry_every = retry_every;
    s.rotation_failed = false;
    s.path_checked_at = Clock::now();
    s.dropped = 0;
    return true;
}

bool reopen_log(std::string &error) {
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.path.empty()) {
        error = "no log file to reopen: the log goes to standard error";
        return false;
    }
    if (!reopen(s)) {
        error = "cannot reopen " + s.path + ": " + std::strerror(errno);
        return false;
    }
    s.rotation_failed = false;
    s.path_checked_at = Clock::now();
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
    s.dropping = false;
    s.dropped = 0;
}

void log_line(const std::string &line) {
    std::string whole = line + "\n";
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    follow_path(s);
    if (rotation_due(s, whole.size()))
        try_rotation(s);
    if (full(s, whole.size()))
        return drop(s);
    if (s.dropped > 0)
        note_dropped(s);
    write_line(s, whole);
}

std::string request_line(const std::string &method, const std::string &path, int status,
                         double milliseconds) {
    char figures[48];
    std::snprintf(figures, sizeof figures, " %d %.2f ms", status, milliseconds);
    return utc_now() + " " + printable(method, 16) + " " + printable(path, 200) + figures;
}

} // namespace scoreserver

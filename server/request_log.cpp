#include "request_log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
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

// Never destroyed: the thread that writes request lines runs until the
// process ends.
Sink &sink() {
    static Sink *the_sink = new Sink;
    return *the_sink;
}

// Request lines on their way to the sink: the threads that serve connections
// only append them here; the log's own thread writes them a few at a time.
struct Queue {
    std::mutex lock;
    std::condition_variable filled;
    std::string lines;                      // whole lines, each ending in \n
    unsigned long long lines_unwritten = 0; // turned away while `lines` was full
};

Queue &queue() {
    static Queue *the_queue = new Queue;
    return *the_queue;
}

// What the queue holds at most; past it, request lines are counted and
// dropped rather than hold up the connections while the disk does not keep up.
constexpr std::size_t queue_limit = 4 * 1024 * 1024;
// How long the log's thread lets lines gather before it writes them.
constexpr auto gathering_time = std::chrono::milliseconds(10);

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

// One line (ending in \n) into the sink, rotating the file first when it is
// due. Under s.lock.
void write_one(Sink &s, const std::string &whole) {
    if (rotation_due(s, whole.size()))
        try_rotation(s);
    if (full(s, whole.size()))
        return drop(s);
    if (s.dropped > 0)
        note_dropped(s);
    write_line(s, whole);
}

// Lines (each ending in \n) into the sink, with as few writes as the
// rotation allows. Under s.lock.
void write_lines(Sink &s, const std::string &lines) {
    if (lines.empty())
        return;
    if (!rotation_due(s, lines.size()) && !full(s, lines.size()) && s.dropped == 0)
        return write_line(s, lines); // all at once, as nearly always
    std::string run;                 // lines that go out in one write
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t end = lines.find('\n', at) + 1;
        std::string line = lines.substr(at, end - at);
        at = end;
        std::size_t ahead = run.size() + line.size();
        if (!rotation_due(s, ahead) && !full(s, ahead) && s.dropped == 0) {
            run += line;
            continue;
        }
        if (!run.empty())
            write_line(s, run);
        run.clear();
        write_one(s, line);
    }
    if (!run.empty())
        write_line(s, run);
}

// Writes what the queue holds, and how many lines it had to turn away.
// Under s.lock.
void write_queued(Sink &s) {
    std::string lines;
    unsigned long long unwritten = 0;
    {
        Queue &q = queue();
        std::lock_guard<std::mutex> guard(q.lock);
        lines.swap(q.lines);
        std::swap(unwritten, q.lines_unwritten);
    }
    write_lines(s, lines);
    if (unwritten > 0)
        write_one(s, "glorbix-server: " + std::to_string(unwritten) +
                         " request lines were not logged: they came faster than the log "
                         "could take them\n");
}

void write_queued_forever() {
    Queue &q = queue();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(q.lock);
            q.filled.wait(lock, [&] { return !q.lines.empty(); });
        }
        std::this_thread::sleep_for(gathering_time);
        flush_log();
    }
}

// Appends `text` to `out`, at most `limit` characters of it, anything that
// could break the line shown as "?".
void append_printable(std::string &out, const std::string &text, std::size_t limit) {
    if (text.empty()) {
        out += '-';
        return;
    }
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c < 33 || c > 126) ? '?' : static_cast<char>(c);
    }
    if (text.size() > limit)
        out += "...";
}

// The time of a line, to the second; made once a second on each thread.
const std::string &utc_now() {
    thread_local std::time_t made_for = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != made_for) {
        std::tm parts{};
        gmtime_r(&now, &parts);
        char made[32];
        std::size_t length = std::strftime(made, sizeof made, "%Y-%m-%dT%H:%M:%SZ", &parts);
        text.assign(made, length);
        made_for = now;
    }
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
    write_queued(s); // where they were going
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
    write_queued(s);
    if (s.fd != STDERR_FILENO)
        ::close(s.fd);
    s.fd = STDERR_FILENO;
    s.path.clear();
    s.rotates = false;
    s.dropping = false;
    s.dropped = 0;
}

void log_line(const std::string &line) {
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    follow_path(s);
    write_queued(s); // the lines before it first
    write_one(s, line + "\n");
}

void log_request(const std::string &line) {
    static std::once_flag writer_started;
    std::call_once(writer_started, [] { std::thread(write_queued_forever).detach(); });
    Queue &q = queue();
    bool was_empty;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        if (q.lines.size() + line.size() + 1 > queue_limit) {
            ++q.lines_unwritten;
            return;
        }
        was_empty = q.lines.empty();
        q.lines += line;
        q.lines += '\n';
    }
    if (was_empty)
        q.filled.notify_one();
}

void flush_log() {
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    follow_path(s);
    write_queued(s);
}

std::string request_line(const std::string &method, const std::string &path, int status,
                         double milliseconds) {
    std::string line;
    append_request_line(line, method, path, status, milliseconds);
    return line;
}

void append_request_line(std::string &line, const std::string &method, const std::string &path,
                         int status, double milliseconds) {
    line += utc_now();
    line += ' ';
    append_printable(line, method, 16);
    line += ' ';
    append_printable(line, path, 200);
    // Hundredths of a millisecond, rounded, written without printf's floating point.
    long long hundredths = std::llround(std::max(milliseconds, 0.0) * 100);
    char figures[48];
    std::snprintf(figures, sizeof figures, " %d %lld.%02lld ms", status, hundredths / 100,
                  hundredths % 100);
    line += figures;
}

void append_request_origin(std::string &line, const boost::asio::ip::address &client,
                           const std::string &submission_id, const std::string &entry_id) {
    line += ' ';
    line += client.to_string();
    if (submission_id.empty())
        return;
    line += " submission=";
    append_printable(line, submission_id, 32); // checked as hex digits, or "-"
    line += " entry=";
    line += entry_id;
}

} // namespace scoreserver

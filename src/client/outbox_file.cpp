#include "outbox_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "outbox_format.h"
#include "private_folder.h"
#include "regular_file.h"
#include "server_address.h"

const char *const outbox_left_alone =
    "the outbox is left alone this time, and unsent scores wait in memory while the game runs";

namespace {

// A hundred entries of rounds the server cannot verify take a few kilobytes;
// a verified round's line carries its log, at most 64 KiB as base64url text
// (87,382 characters) and about a kilobyte as a rule. A file bigger than a
// hundred of the longest lines is not an outbox.
const std::size_t max_outbox_file_bytes = 9 * 1024 * 1024;

// ---- the folder and the lock ----------------------------------------------------

bool folder_is_usable(bool make_folder) {
    const std::string folder = folder_of(outbox_path);
    if (make_folder && !make_private_folder(folder)) {
        std::fprintf(stderr, "glorbix: the outbox's folder %s cannot be made: %s; %s\n",
                     folder.c_str(), std::strerror(errno), outbox_left_alone);
        return false;
    }
    const std::string why_not = why_folder_is_not_private(folder);
    if (!why_not.empty())
        std::fprintf(stderr, "glorbix: the outbox's folder %s %s; %s\n", folder.c_str(),
                     why_not.c_str(), outbox_left_alone);
    return why_not.empty();
}

// The lock file, opened without following a link and without blocking;
// -1 after a line on stderr when it is not a regular file of its own.
int open_lock(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat seen;
    if (fd >= 0 && fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode))
        return fd;
    const char *why = fd >= 0 ? "it is not a regular file" : std::strerror(errno);
    if (fd >= 0)
        close(fd);
    std::fprintf(stderr, "glorbix: the outbox lock %s cannot be used: %s; %s\n", path.c_str(), why,
                 outbox_left_alone);
    return -1;
}

// Takes the lock of `fd` before the exchange's time limit has passed: another
// game holds it only for a moment, unless it was stopped (Ctrl-Z) meanwhile.
bool take_lock(int fd, const std::string &path) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point give_up = Clock::now() + server_settings.time_limit;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            std::fprintf(stderr, "glorbix: the outbox lock %s cannot be used: %s; %s\n",
                         path.c_str(), std::strerror(errno), outbox_left_alone);
            return false;
        }
        if (Clock::now() + pause > give_up)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "glorbix: the outbox %s is locked by another program; %s\n",
                 outbox_path.c_str(), outbox_left_alone);
    return false;
}

// ---- reading ------------------------------------------------------------------------

// A name beside the outbox that no file has yet.
std::string damaged_file_name() {
    const std::string stem = outbox_path + ".damaged-" + std::to_string(std::time(nullptr));
    std::string name = stem;
    struct stat seen;
    for (int n = 1; lstat(name.c_str(), &seen) == 0; ++n)
        name = stem + "-" + std::to_string(n);
    return name;
}

// Moves what lies at the outbox's place aside, telling why in one line:
// `what` says how it was damaged ("was damaged at line 3"), `kept` what
// became of its entries.
bool move_aside(const std::string &what, const std::string &kept) {
    const std::string aside = damaged_file_name();
    if (rename(outbox_path.c_str(), aside.c_str()) != 0) {
        std::fprintf(stderr, "glorbix: the outbox %s %s and cannot be moved aside: %s; %s\n",
                     outbox_path.c_str(), what.c_str(), std::strerror(errno), outbox_left_alone);
        return false;
    }
    std::fprintf(stderr, "glorbix: the outbox %s %s; it was moved to %s%s\n", outbox_path.c_str(),
                 what.c_str(), aside.c_str(), kept.c_str());
    return true;
}

} // namespace

bool outbox_file_exists() {
    struct stat seen;
    return !outbox_path.empty() && lstat(outbox_path.c_str(), &seen) == 0;
}

OutboxOccasion::OutboxOccasion(bool make_folder) {
    if (!folder_is_usable(make_folder))
        return;
    const std::string lock_path = outbox_path + ".lock";
    const int fd = open_lock(lock_path);
    if (fd < 0)
        return;
    if (take_lock(fd, lock_path))
        lock_ = fd;
    else
        close(fd);
}

OutboxOccasion::~OutboxOccasion() {
    if (lock_ >= 0)
        close(lock_); // and with it the lock
}

bool OutboxOccasion::load(std::vector<OutboxEntry> &entries) {
    std::string text;
    const Reading reading = read_regular_file(outbox_path, text, max_outbox_file_bytes);
    if (reading == Reading::failed) {
        std::fprintf(stderr, "glorbix: the outbox %s cannot be read: %s; %s\n", outbox_path.c_str(),
                     std::strerror(errno), outbox_left_alone);
        return false;
    }
    if (reading == Reading::not_a_file)
        return move_aside("was not a regular file", "");
    if (reading == Reading::absent)
        return true;
    OutboxText read =
        text.size() > max_outbox_file_bytes ? OutboxText{{}, 1} : read_outbox_text(text);
    entries = std::move(read.entries);
    if (!read.damaged_line)
        return true;
    if (!move_aside("was damaged at line " + std::to_string(read.damaged_line),
                    ", and its " + std::to_string(entries.size()) + " readable entries are kept"))
        return false;
    save(entries);
    return true;
}

bool OutboxOccasion::save(const std::vector<OutboxEntry> &entries) {
    const bool saved = entries.empty() ? (unlink(outbox_path.c_str()) == 0 || errno == ENOENT) &&
                                             sync_folder_of(outbox_path)
                                       : replace_file(outbox_path, outbox_text(entries));
    if (!saved)
        std::fprintf(stderr,
                     "glorbix: the outbox %s cannot be written: %s; unsent scores wait in "
                     "memory while the game runs\n",
                     outbox_path.c_str(), std::strerror(errno));
    return saved;
}

#include "outbox.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string outbox_path;

namespace {

const char *const first_line = "glorbix outbox 1";

// A hundred entries take a few kilobytes; a bigger file is not an outbox.
const std::streamoff max_outbox_file_bytes = 1024 * 1024;

std::string folder_of(const std::string &path) {
    return path.substr(0, path.rfind('/'));
}

// ---- reading an entry -------------------------------------------------------

// What form_encode writes: letters, digits, * - . _ +, and % with two
// hexadecimal digits.
bool is_form_encoded(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (!std::isalnum(c) && !std::strchr("*-._+", c)) {
            return false;
        }
    }
    return true;
}

bool read_score(const std::string &text, int &score) {
    if (text.empty() || text.size() > 11)
        return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end || errno || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-') ||
        value < INT_MIN || value > INT_MAX)
        return false;
    score = static_cast<int>(value);
    return true;
}

bool is_submission_id(const std::string &text) {
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) ||
            std::isupper(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "name=...&score=...&id=...", as send_score builds it.
bool read_entry(const std::string &form, OutboxEntry &entry) {
    const std::size_t score_at = form.find("&score=");
    const std::size_t id_at = form.find("&id=");
    if (form.compare(0, 5, "name=") != 0 || score_at == std::string::npos ||
        id_at == std::string::npos || id_at < score_at)
        return false;
    const std::string name = form.substr(5, score_at - 5);
    const std::string score = form.substr(score_at + 7, id_at - score_at - 7);
    if (!is_form_encoded(name) || !read_score(score, entry.score) ||
        !is_submission_id(form.substr(id_at + 4)))
        return false;
    entry.form = form;
    return true;
}

// ---- the file -----------------------------------------------------------------

// Holds the lock of the outbox while it lives, so that two games of the same
// player do not write over each other's entries. The lock is never held
// during an exchange with the server.
class OutboxLock {
  public:
    OutboxLock() : fd_(open((outbox_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~OutboxLock() {
        if (fd_ >= 0)
            close(fd_); // and with it the lock
    }
    OutboxLock(const OutboxLock &) = delete;
    OutboxLock &operator=(const OutboxLock &) = delete;

  private:
    int fd_;
};

struct OutboxFile {
    std::vector<OutboxEntry> entries;
    int damaged_line = 0; // the first line that is not an entry; 0 when none
};

OutboxFile load() {
    OutboxFile loaded;
    std::ifstream file(outbox_path, std::ios::binary);
    if (!file)
        return loaded;
    file.seekg(0, std::ios::end);
    if (file.tellg() > max_outbox_file_bytes) {
        loaded.damaged_line = 1;
        return loaded;
    }
    file.seekg(0);
    std::string line;
    if (!std::getline(file, line) || line != first_line) {
        loaded.damaged_line = 1; // not an outbox, or one of another version: nothing is read
        return loaded;
    }
    for (int number = 2; std::getline(file, line); ++number) {
        OutboxEntry entry;
        if (read_entry(line, entry))
            loaded.entries.push_back(entry);
        else if (!loaded.damaged_line)
            loaded.damaged_line = number;
    }
    if (file.bad() && !loaded.damaged_line)
        loaded.damaged_line = 1;
    return loaded;
}

bool sync_folder() {
    const int folder = open(folder_of(outbox_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = fsync(folder) == 0;
    close(folder);
    return synced;
}

bool write_whole(int fd, const std::string &text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t step = write(fd, text.data() + written, text.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return false;
        written += static_cast<std::size_t>(step);
    }
    return true;
}

// Replaces the file with `entries` in one step: a reader sees either the old
// file or the new one, also after a crash. No entries, no file.
bool save(const std::vector<OutboxEntry> &entries) {
    if (entries.empty())
        return (unlink(outbox_path.c_str()) == 0 || errno == ENOENT) && sync_folder();
    std::string text = std::string(first_line) + "\n";
    for (const OutboxEntry &entry : entries)
        text += entry.form + "\n";
    const std::string temporary = outbox_path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = write_whole(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), outbox_path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return sync_folder();
}

void report_unwritable() {
    std::fprintf(stderr, "glorbix: the outbox %s cannot be written: %s\n", outbox_path.c_str(),
                 std::strerror(errno));
}

// A name beside the outbox that no file has yet.
std::string damaged_file_name() {
    const std::string stem = outbox_path + ".damaged-" + std::to_string(std::time(nullptr));
    std::string name = stem;
    struct stat seen;
    for (int n = 1; lstat(name.c_str(), &seen) == 0; ++n)
        name = stem + "-" + std::to_string(n);
    return name;
}

// The entries of the outbox. A damaged file is moved aside and its readable
// entries are written to a new one; false when that cannot be done, and the
// file is then left as it is.
bool load_repairing(std::vector<OutboxEntry> &entries) {
    OutboxFile loaded = load();
    entries = std::move(loaded.entries);
    if (!loaded.damaged_line)
        return true;
    const std::string aside = damaged_file_name();
    if (rename(outbox_path.c_str(), aside.c_str()) != 0) {
        std::fprintf(stderr,
                     "glorbix: the outbox %s is damaged at line %d and cannot be moved aside: %s; "
                     "scores that do not reach the server are not kept\n",
                     outbox_path.c_str(), loaded.damaged_line, std::strerror(errno));
        return false;
    }
    std::fprintf(stderr,
                 "glorbix: the outbox %s was damaged at line %d; it was moved to %s, and its %zu "
                 "readable entries are kept\n",
                 outbox_path.c_str(), loaded.damaged_line, aside.c_str(), entries.size());
    if (!save(entries))
        report_unwritable();
    return true;
}

bool outbox_file_exists() {
    struct stat seen;
    return !outbox_path.empty() && stat(outbox_path.c_str(), &seen) == 0;
}

} // namespace

void configure_outbox_from_environment() {
    const char *data_home = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    if (data_home && data_home[0] == '/')
        outbox_path = std::string(data_home) + "/glorbix/outbox";
    else if (home && *home)
        outbox_path = std::string(home) + "/.local/share/glorbix/outbox";
    else
        std::fprintf(stderr, "glorbix: neither XDG_DATA_HOME nor HOME is set; scores that do not "
                             "reach the server are not kept\n");
}

bool keep_in_outbox(const std::string &form) {
    OutboxEntry entry;
    if (outbox_path.empty() || !read_entry(form, entry))
        return false;
    std::error_code ignored;
    std::filesystem::create_directories(folder_of(outbox_path), ignored);
    OutboxLock lock;
    std::vector<OutboxEntry> entries;
    if (!load_repairing(entries))
        return false;
    entries.push_back(entry);
    while (entries.size() > max_outbox_entries) {
        std::fprintf(stderr,
                     "glorbix: the outbox holds %zu unsent scores; the oldest, %d points, is "
                     "dropped\n",
                     max_outbox_entries, entries.front().score);
        entries.erase(entries.begin());
    }
    if (!save(entries)) {
        report_unwritable();
        return false;
    }
    return true;
}

std::vector<OutboxEntry> outbox_entries(std::size_t count) {
    std::vector<OutboxEntry> entries;
    if (!outbox_file_exists())
        return entries;
    OutboxLock lock;
    if (!load_repairing(entries))
        return {};
    if (entries.size() > count)
        entries.resize(count);
    return entries;
}

void remove_from_outbox(const std::vector<std::string> &forms) {
    if (!outbox_file_exists())
        return;
    OutboxLock lock;
    std::vector<OutboxEntry> entries;
    if (!load_repairing(entries))
        return;
    const std::size_t before = entries.size();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&forms](const OutboxEntry &entry) {
                                     return std::find(forms.begin(), forms.end(), entry.form) !=
                                            forms.end();
                                 }),
                  entries.end());
    if (entries.size() != before && !save(entries))
        report_unwritable();
}

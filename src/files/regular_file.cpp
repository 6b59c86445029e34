/*
 * Reads and replaces the player's files without following links or opening anything but a regular
 * file. read_regular_file looks with lstat, opens with O_NOFOLLOW and O_NONBLOCK, looks again with
 * fstat on the open file, then reads with read_up_to. replace_file writes through write_whole into
 * a fresh temporary beside the target, renames it over the target, then syncs the folder found by
 * folder_of. On every failure the errno of the first failing step is what the caller sees.
 */
#include "regular_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_whole(int fd, const std::string &text) {
    // write may take fewer bytes than asked, so the loop goes on from where the last write
    // stopped.
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t step = write(fd, text.data() + written, text.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is a failure, so the loop cannot spin for ever.
        if (step <= 0)
            return false;
        written += static_cast<std::size_t>(step);
    }
    return true;
}

} // namespace

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "a" gives ".", "/a" gives "/", "x/y/z" gives "x/y".
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool read_up_to(int fd, std::string &text, std::size_t max_bytes) {
    char buffer[64 * 1024];
    // The size is checked before each read, so text passes max_bytes only through the read that
    // crosses it.
    while (text.size() <= max_bytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

Reading read_regular_file(const std::string &path, std::string &text, std::size_t max_bytes) {
    struct stat seen;
    if (lstat(path.c_str(), &seen) != 0)
        return errno == ENOENT ? Reading::absent : Reading::failed;
    if (!S_ISREG(seen.st_mode))
        return Reading::not_a_file;
    // O_NONBLOCK keeps a named pipe from blocking the opening; ELOOP means a link now stands at
    // the path.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT                    ? Reading::absent
               : errno == ELOOP || errno == ENXIO ? Reading::not_a_file
                                                  : Reading::failed;
    // The file may have turned into something else between the look and the
    // opening.
    Reading result =
        fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode) ? Reading::read : Reading::not_a_file;
    if (result == Reading::read && !read_up_to(fd, text, max_bytes))
        result = Reading::failed;
    // errno is kept across close, so that a close cannot overwrite the cause of a failed read.
    const int read_errno = errno;
    close(fd);
    errno = read_errno;
    return result;
}

bool sync_folder_of(const std::string &path) {
    const int folder = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = fsync(folder) == 0;
    close(folder);
    return synced;
}

bool replace_file(const std::string &path, const std::string &text) {
    std::string temporary = path + ".tmp-XXXXXX";
    // mkostemp creates the file only under a name that is not taken, so no existing file or link
    // is ever reused.
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    // The data is synced before the rename, so after a crash the name never points at a file that
    // was not written.
    const bool written = write_whole(fd, text) && fsync(fd) == 0;
    // close is checked too, since it can report a write that failed late.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        const int failure = errno;
        unlink(temporary.c_str());
        errno = failure;
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash.
    return sync_folder_of(path);
}

/*
 * Keeps finished rounds as JSON files in rounds_folder. configure_rounds_from_environment only
 * sets the path; keep_round then makes and checks the folder, writes the round under a new
 * time-stamped name through replace_file, and deletes the oldest files beyond max_kept_rounds;
 * rewrite_kept_round writes a round again over a file keep_round gave. Plain string sorting puts
 * the names oldest first because every date and time field has a fixed width.
 */
#include "kept_rounds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "private_folder.h"
#include "regular_file.h"

// Empty means nothing is kept; keep_round checks this before touching the disk.
std::string rounds_folder;

namespace {

const char *const name_prefix = "round-";
const char *const name_suffix = ".json";

bool is_round_file_name(const std::string &name) {
    const std::size_t prefix = std::strlen(name_prefix), suffix = std::strlen(name_suffix);
    // Something must stand between prefix and suffix, so "round-.json" itself is not taken as a
    // round.
    return name.size() > prefix + suffix && name.compare(0, prefix, name_prefix) == 0 &&
           name.compare(name.size() - suffix, suffix, name_suffix) == 0;
}

// round-20261217-134501-123456789-4242.json: the time to the nanosecond
// keeps the names in order, the process id apart from another game's.
std::string new_round_file_name() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    // UTC, so the names do not depend on the time zone or on daylight saving.
    gmtime_r(&now.tv_sec, &utc);
    char name[80];
    // The process id, of no fixed width, comes last, so it only orders names made in the same
    // nanosecond.
    std::snprintf(name, sizeof name, "%s%04d%02d%02d-%02d%02d%02d-%09ld-%ld%s", name_prefix,
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<long>(now.tv_nsec), static_cast<long>(getpid()),
                  name_suffix);
    return name;
}

// The folder made if missing, and it and the game's folder above it changed
// by nobody but the player; false after one line on stderr.
bool folder_is_usable() {
    if (!make_private_folder(rounds_folder)) {
        std::fprintf(stderr, "glorbix: the folder %s cannot be made: %s; the round is not kept\n",
                     rounds_folder.c_str(), std::strerror(errno));
        return false;
    }
    // The folder above is checked before the rounds folder itself.
    for (const std::string &folder : {folder_of(rounds_folder), rounds_folder}) {
        const std::string why_not = why_folder_is_not_private(folder);
        if (!why_not.empty()) {
            std::fprintf(stderr, "glorbix: the folder %s %s; the round is not kept\n",
                         folder.c_str(), why_not.c_str());
            return false;
        }
    }
    return true;
}

// Deletes the oldest round files beyond max_kept_rounds. Another game doing
// the same at once does no harm: a file already gone is passed over.
void drop_oldest_rounds() {
    DIR *folder = opendir(rounds_folder.c_str());
    if (!folder)
        return;
    std::vector<std::string> names;
    while (const dirent *entry = readdir(folder))
        if (is_round_file_name(entry->d_name))
            names.push_back(entry->d_name);
    closedir(folder);
    if (names.size() <= max_kept_rounds)
        return;
    std::sort(names.begin(), names.end());
    // E.g. with 23 names, i runs over 0, 1 and 2: the three oldest go and the 20 newest stay. A
    // failing unlink is passed over.
    for (std::size_t i = 0; i + max_kept_rounds < names.size(); ++i)
        unlink((rounds_folder + "/" + names[i]).c_str());
    sync_folder_of(rounds_folder + "/" + names.front()); // the folder they were in
}

bool write_round(const std::string &path, const WatchableRound &round) {
    std::string text;
    if (!watchable_round_text(round, text)) {
        std::fprintf(stderr, "glorbix: the round is longer than an hour of play, or its log than "
                             "64 KiB; it is not kept\n");
        return false;
    }
    if (!replace_file(path, text)) {
        std::fprintf(stderr, "glorbix: the round cannot be written to %s: %s; it is not kept\n",
                     path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

void configure_rounds_from_environment() {
    const std::string folder = game_data_folder_from_environment();
    if (!folder.empty())
        rounds_folder = folder + "/rounds";
    else
        std::fprintf(stderr, "glorbix: neither XDG_DATA_HOME nor HOME names an absolute folder; "
                             "the rounds played are not kept\n");
}

std::string keep_round(const WatchableRound &round) {
    // The folder is made and checked again on every call.
    if (rounds_folder.empty() || !folder_is_usable())
        return "";
    const std::string path = rounds_folder + "/" + new_round_file_name();
    if (!write_round(path, round))
        return "";
    // Trimming comes after the write, so the new file counts among those kept.
    drop_oldest_rounds();
    return path;
}

bool rewrite_kept_round(const std::string &path, const WatchableRound &round) {
    struct stat seen;
    // lstat follows no link: a symbolic link, a folder or nothing at path counts as gone, and true
    // is given without writing.
    if (lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return true;
    return write_round(path, round);
}

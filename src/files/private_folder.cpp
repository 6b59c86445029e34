#include "private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when nobody but the player belongs to group `gid`: nobody else has it
// as their primary group, and its list of further members names at most the
// player. A group that nobody has as their primary group is not counted as
// the player's own (such groups are usually given to programs).
bool is_players_own_group(gid_t gid) {
    const group *found = getgrgid(gid);
    const passwd *player = getpwuid(geteuid());
    if (!found || !player)
        return false;
    const std::string player_name = player->pw_name;
    for (char **member = found->gr_mem; *member; ++member)
        if (player_name != *member)
            return false;
    bool players_primary = false;
    setpwent();
    while (const passwd *user = getpwent()) {
        if (user->pw_gid != gid)
            continue;
        if (user->pw_uid != geteuid()) {
            endpwent();
            return false;
        }
        players_primary = true;
    }
    endpwent();
    return players_primary;
}

} // namespace

bool make_private_folder(const std::string &folder) {
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string step = folder.substr(0, end);
        if (!step.empty() && mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

std::string why_folder_is_not_private(const std::string &folder) {
    struct stat seen;
    if (stat(folder.c_str(), &seen) != 0)
        return std::string("cannot be looked at: ") + std::strerror(errno);
    if (!S_ISDIR(seen.st_mode))
        return "is not a folder";
    if (seen.st_uid != geteuid())
        return "belongs to another user";
    if ((seen.st_mode & S_IWOTH) ||
        ((seen.st_mode & S_IWGRP) && !is_players_own_group(seen.st_gid)))
        return "can be written by other users";
    return "";
}

std::string game_data_folder_from_environment() {
    const char *data_home = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    if (data_home && data_home[0] == '/')
        return std::string(data_home) + "/glorbix";
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/glorbix";
    return "";
}

// Where a watched round comes from: a file named on the command line, or the
// Hall of Fame server. A round is shown only once it has been read strictly
// and re-played to its score, exactly as the server checks a round it ranks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "network.h"
#include "regular_file.h"
#include "screens.h"
#include "watchable_round.h"

namespace {

// The file's first max_watchable_round_bytes + 1 bytes. The player named the
// file, so a link is followed, and a pipe is read too (glorbix --watch
// <(curl ...)); false with errno set when it cannot be read.
bool read_named_file(const std::string &path, std::string &text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read_all = read_up_to(fd, text, max_watchable_round_bytes);
    const int read_errno = errno;
    close(fd);
    errno = read_errno;
    return read_all;
}

// Opens the watching screen on the round of `text`, or on "This round cannot
// be shown" after one line on stderr naming `source_name` and the reason.
// `known_name` is shown when the text has no readable name.
void watch_text(const std::string &text, RoundSource source, const std::string &source_name,
                WatchExit exit, const std::string &known_name = "") {
    WatchableRound round;
    std::string reason;
    if (read_watchable_round(text, source, round, reason) && round_replays(round, reason)) {
        start_watching(round, exit);
        return;
    }
    std::fprintf(stderr, "glorbix: %s cannot be shown: %s\n", source_name.c_str(), reason.c_str());
    start_watching_nothing(round.name.empty() ? known_name : round.name, exit);
}

} // namespace

void watch_round_file(const std::string &path) {
    std::string text;
    if (!read_named_file(path, text)) {
        std::fprintf(stderr, "glorbix: %s cannot be shown: %s\n", path.c_str(),
                     std::strerror(errno));
        start_watching_nothing("", WatchExit::quit);
        return;
    }
    watch_text(text, RoundSource::file, path, WatchExit::quit);
}

void watch_hall_of_fame_entry(const Score &entry) {
    std::string answer;
    if (!get_replay(entry.replay_id, answer)) {
        start_watching_nothing(entry.name, WatchExit::hall_of_fame);
        return;
    }
    watch_text(answer, RoundSource::server, "the round of entry " + entry.replay_id,
               WatchExit::hall_of_fame, entry.name);
}

// Runs exchanges of the high-score client in a process of their own, set up
// from the environment as the game sets itself up, and tells on stderr after
// each how long it took, how many threads the process has and how much its
// resident memory grew meanwhile:
//
//   probe: get_scores seconds=1.002 threads=1 grown_kb=132 result=1
//
// Usage: client_probe EXCHANGE... with is_highscore, send_score, get_scores,
// send_outbox or new_round (a ticket for rules 1: its id, or "none"). The
// exchanges print their own lines on stdout as usual. The step many_files
// opens files until the next descriptor is above 1100 (result "-", or "short"
// when the process may not have that many), so that the exchanges after it
// work with descriptors beyond select()'s FD_SETSIZE.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>

#include "network.h"
#include "outbox.h"
#include "server_address.h"

namespace {

// A field of /proc/self/status in kilobytes, e.g. "VmRSS:".
long status_kb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    long kb = -1;
    while (status >> name) {
        if (name == field) {
            status >> kb;
            break;
        }
        status.ignore(1 << 20, '\n');
    }
    return kb;
}

// Starts the peak resident size afresh from the current one.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

int thread_count() {
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

// Raises the soft limit of open files and opens /dev/null until a descriptor
// above 1100 is handed out; they stay open until the probe ends.
std::string open_many_files() {
    const rlim_t wanted = 1200;
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < wanted)
        return "short";
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "short";
    }
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "short";
        if (fd > 1100)
            return "-";
    }
}

// Runs one exchange; its result as text, or "?" for an unknown name.
std::string run(const std::string &exchange) {
    if (exchange == "many_files")
        return open_many_files();
    if (exchange == "is_highscore")
        return is_highscore(7) ? "true" : "false";
    if (exchange == "send_score") {
        send_score("Probe", 7);
        return "-";
    }
    if (exchange == "get_scores") {
        const std::vector<Score> scores = get_scores();
        std::string result = std::to_string(scores.size());
        if (!scores.empty())
            result += ":" + scores.front().name;
        return result;
    }
    if (exchange == "new_round") {
        const std::optional<RoundTicket> ticket = ask_new_round(1);
        return ticket ? ticket->round : "none";
    }
    if (exchange == "send_outbox") {
        send_outbox();
        return "-";
    }
    return "?";
}

} // namespace

int main(int argc, char **argv) {
    configure_server_from_environment();
    configure_outbox_from_environment();
    for (int i = 1; i < argc; ++i) {
        reset_peak_memory();
        const long before_kb = status_kb("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const std::string result = run(argv[i]);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result == "?")
            return 2;
        std::cout.flush();
        std::fprintf(stderr, "probe: %s seconds=%.3f threads=%d grown_kb=%ld result=%s\n", argv[i],
                     seconds, thread_count(), status_kb("VmHWM:") - before_kb, result.c_str());
    }
    return 0;
}

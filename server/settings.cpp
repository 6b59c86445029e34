#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace scoreserver {

namespace {

// A whole decimal number in [low, high], nothing around it.
bool read_number(const std::string &text, int low, int high, int &out) {
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    long long value = std::stoll(text);
    if (value < low || value > high)
        return false;
    out = static_cast<int>(value);
    return true;
}

struct Flag {
    std::function<bool(const std::string &)> apply; // false when the value is refused
    const char *expected;                           // what a good value looks like
};

std::map<std::string, Flag> flags_of(Settings &s) {
    auto number = [](int &field, int low, int high) {
        return
            [&field, low, high](const std::string &v) { return read_number(v, low, high, field); };
    };
    return {
        {"--listen",
         {[&s](const std::string &v) {
              s.listen_address = v;
              return !v.empty();
          },
          "an address"}},
        {"--port", {number(s.port, 0, 65535), "a port from 0 to 65535"}},
        {"--db",
         {[&s](const std::string &v) {
              s.database = v;
              return !v.empty();
          },
          "a file name"}},
        {"--top", {number(s.top, 1, 1000), "a number from 1 to 1000"}},
        {"--read-timeout", {number(s.read_timeout_seconds, 1, 3600), "seconds from 1 to 3600"}},
        {"--write-timeout", {number(s.write_timeout_seconds, 1, 3600), "seconds from 1 to 3600"}},
        {"--threads", {number(s.threads, 1, 256), "a number from 1 to 256"}},
    };
}

} // namespace

CommandLine parse_command_line(int argc, const char *const *argv, Settings &settings,
                               std::string &error) {
    auto flags = flags_of(settings);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return CommandLine::help;
        std::string value;
        bool has_value = false;
        auto equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            has_value = true;
        }
        auto flag = flags.find(arg);
        if (flag == flags.end()) {
            error = "unknown argument " + arg + " (see --help)";
            return CommandLine::error;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                error = arg + " needs " + flag->second.expected;
                return CommandLine::error;
            }
            value = argv[++i];
        }
        if (!flag->second.apply(value)) {
            error = arg + " needs " + flag->second.expected + ", not '" + value + "'";
            return CommandLine::error;
        }
    }
    return CommandLine::run;
}

std::string usage_text() {
    return "Usage: glorbix-server [FLAGS]\n"
           "The Glorbix Hall of Fame server.\n"
           "\n"
           "  --listen ADDRESS       address to listen on (default 127.0.0.1;\n"
           "                         0.0.0.0 for every interface)\n"
           "  --port N               TCP port, 0 for any free one (default 8357)\n"
           "  --db FILE              SQLite database, created when missing (default scores.db)\n"
           "  --top N                entries on the board (default 10)\n"
           "  --read-timeout SEC     time allowed to read a request (default 2)\n"
           "  --write-timeout SEC    time allowed to write a response (default 5)\n"
           "  --threads N            connections served at the same time (default 16)\n"
           "  --help                 this text\n"
           "\n"
           "Endpoints: POST /games/glorbix/is_highscore.php (score),\n"
           "POST /games/glorbix/send_score.php (name, score),\n"
           "GET /games/glorbix/get_scores.php.\n"
           "An empty name is stored empty and listed as \"Anonymous\".\n"
           "One line per request is logged on standard error. SIGINT or SIGTERM stops it.\n";
}

} // namespace scoreserver

/*
 * Fills a caller's Settings from the command line. flags_of builds a table from each flag that
 * takes a value to a setter closure, which writes one field and says whether the value was good,
 * plus a phrase describing a good value. parse_command_line walks argv in order and handles
 * --help, --version and the flags without a value itself. It accepts "--flag value" and
 * "--flag=value", and stops at the first refused argument with a one-line error. Rules that tie
 * flags together are checked only after the whole command line is read.
 */
#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

#include <boost/asio/ip/address.hpp>

#include "admin_listener.h"

namespace scoreserver {

namespace {

// A whole decimal number in [low, high], nothing around it.
bool read_number(const std::string &text, int low, int high, int &out) {
    // Empty text is refused, and so is text of eleven or more digits, before stoll ever sees it.
    // At most ten digits always fits a long long, so the conversion below cannot go out of range.
    if (text.empty() || text.size() > 10)
        return false;
    // Only digits pass. A sign or a space is refused here, although stoll alone would accept " 5"
    // or "-1".
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    long long value = std::stoll(text);
    // The range is checked on the wide value before it is narrowed to int. For example, "--port
    // 70000" reads 70000, which is above 65535, so it is refused and port keeps its earlier value.
    if (value < low || value > high)
        return false;
    // The field is written only when the value is accepted.
    out = static_cast<int>(value);
    return true;
}

// One entry of the flag table. `expected` goes into both error messages: the one for a missing
// value and the one for a refused value.
struct Flag {
    std::function<bool(const std::string &)> apply; // false when the value is refused
    const char *expected;                           // what a good value looks like
};

// The closures hold references to fields of `s`, so the returned map may be used only while that
// Settings object lives. parse_command_line builds it and drops it within one call.
std::map<std::string, Flag> flags_of(Settings &s) {
    // Makes a setter for an int field bounded to [low, high], with both ends included.
    auto number = [](int &field, int low, int high) {
        return
            [&field, low, high](const std::string &v) { return read_number(v, low, high, field); };
    };
    // The value is stored even when it is empty but is then refused. For example, "--log-file="
    // ends parsing with an error.
    auto text = [](std::string &field) {
        return [&field](const std::string &v) {
            field = v;
            return !v.empty();
        };
    };
    // The upper bound shared by the connection caps, rates and bursts. Each flag's `expected` text
    // repeats the number.
    const int many = 1000000;
    return {
        {"--listen", {text(s.listen_address), "an address"}},
        {"--port", {number(s.port, 0, 65535), "a port from 0 to 65535"}},
        {"--db", {text(s.database), "a file name or a postgresql:// URI"}},
        {"--db-wait", {number(s.db_wait_seconds, 0, 3600), "seconds from 0 to 3600"}},
        {"--board-cache-ms", {number(s.board_cache_ms, 0, 60000), "milliseconds from 0 to 60000"}},
        {"--top", {number(s.top, 1, 1000), "a number from 1 to 1000"}},
        {"--io-threads", {number(s.io_threads, 1, 64), "a number from 1 to 64"}},
        {"--db-workers", {number(s.db_workers, 1, 256), "a number from 1 to 256"}},
        {"--request-timeout",
         {number(s.request_timeout_seconds, 1, 3600), "seconds from 1 to 3600"}},
        {"--idle-timeout", {number(s.idle_timeout_seconds, 1, 3600), "seconds from 1 to 3600"}},
        {"--max-connections", {number(s.max_connections, 1, many), "a number from 1 to 1000000"}},
        {"--max-connections-per-address",
         {number(s.max_connections_per_address, 1, many), "a number from 1 to 1000000"}},
        {"--submit-rate",
         {number(s.submit_rate_per_minute, 0, many), "submissions a minute, 0 for no limit"}},
        {"--submit-burst", {number(s.submit_burst, 1, many), "a number from 1 to 1000000"}},
        {"--request-rate",
         {number(s.request_rate_per_minute, 0, many), "requests a minute, 0 for no limit"}},
        {"--request-burst", {number(s.request_burst, 1, many), "a number from 1 to 1000000"}},
        {"--round-rate",
         {number(s.round_rate_per_minute, 0, many), "tickets a minute, 0 for no limit"}},
        {"--round-burst", {number(s.round_burst, 1, many), "a number from 1 to 1000000"}},
        {"--ticket-lifetime",
         {number(s.ticket_lifetime_seconds, 1, 366 * 24 * 3600), "seconds from 1 to 31622400"}},
        {"--replay-threads", {number(s.replay_threads, 1, 256), "a number from 1 to 256"}},
        {"--trusted-proxy",
         {[&s](const std::string &v) {
              // The flag can be repeated: every value is appended to trusted_proxies. A value that
              // make_address cannot read as an IP address makes the setter return false, and
              // parsing ends with an error.
              boost::system::error_code bad;
              boost::asio::ip::make_address(v, bad);
              s.trusted_proxies.push_back(v);
              return !bad;
          },
          "an IP address"}},
        {"--tls-cert", {text(s.tls_certificate), "a file name"}},
        {"--tls-key", {text(s.tls_key), "a file name"}},
        {"--log-file", {text(s.log_file), "a file name"}},
        {"--keep-addresses", {number(s.keep_address_days, 0, 3650), "days from 0 to 3650"}},
        {"--name-denylist", {text(s.name_denylist), "a file name"}},
        {"--admin-listen", {text(s.admin_listen), "ADDRESS:PORT or a Unix socket's path"}},
    };
}

// Metrics tell a good deal about the server: served beyond this machine only
// when asked for in so many words.
bool check_admin_listen(const Settings &settings, std::string &error) {
    AdminAddress address;
    // An empty admin_listen means no metrics listener, so there is nothing to check.
    if (settings.admin_listen.empty())
        return true;
    // The message that parse_admin_address leaves in `error` is passed on unchanged.
    if (!parse_admin_address(settings.admin_listen, address, error))
        return false;
    // This runs after every argument has been read, so "--admin-listen-any" counts wherever it
    // appears on the line.
    if (!only_local(address) && !settings.admin_listen_any) {
        error = "--admin-listen " + settings.admin_listen +
                " is not a loopback address or a Unix socket; add --admin-listen-any to serve "
                "the metrics there";
        return false;
    }
    return true;
}

} // namespace

CommandLine parse_command_line(int argc, const char *const *argv, Settings &settings,
                               std::string &error) {
    // Built on each call, bound to this call's `settings`.
    auto flags = flags_of(settings);
    // Arguments are handled left to right and the first failure ends parsing. For example, "--port
    // x --help" fails at --port and never reaches --help.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Help and version return at once, and the arguments after them are not read.
        if (arg == "--help" || arg == "-h")
            return CommandLine::help;
        if (arg == "--version")
            return CommandLine::version;
        // These match only exactly. "--reverify=1" is split below into "--reverify", which is not
        // in the table, so it is reported as an unknown argument.
        if (arg == "--verified-only" || arg == "--reverify") { // flags without a value
            (arg == "--reverify" ? settings.reverify : settings.verified_only) = true;
            continue;
        }
        if (arg == "--admin-listen-any") {
            settings.admin_listen_any = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        auto equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            has_value = true;
        }
        auto flag = flags.find(arg);
        // Single-dash arguments other than -h, and stray values, end up here too.
        if (flag == flags.end()) {
            error = "unknown argument " + arg + " (see --help)";
            return CommandLine::error;
        }
        // With no '=', the next argument is taken as the value whatever it looks like, and the
        // loop then skips it. For example, "--port --top" offers "--top" as the port, which is
        // refused.
        if (!has_value) {
            // A flag that takes a value but comes last on the line has nothing to read.
            if (i + 1 >= argc) {
                error = arg + " needs " + flag->second.expected;
                return CommandLine::error;
            }
            value = argv[++i];
        }
        if (!flag->second.apply(value)) {
            // The refused value is quoted back so the user sees exactly what was read, including a
            // value that came from after '='.
            error = arg + " needs " + flag->second.expected + ", not '" + value + "'";
            return CommandLine::error;
        }
    }
    // Exactly one of the two set is an error. Both empty means plain HTTP, and both set means
    // HTTPS.
    if (settings.tls_certificate.empty() != settings.tls_key.empty()) {
        error = "--tls-cert and --tls-key go together";
        return CommandLine::error;
    }
    // The admin address is checked last, so a bad --admin-listen is reported only if every other
    // argument was accepted.
    return check_admin_listen(settings, error) ? CommandLine::run : CommandLine::error;
}

std::string usage_text() {
    // The defaults written in this text are separate from the initialisers in settings.h. Changing
    // a default means changing both places.
    return "Usage: glorbix-server [FLAGS]\n"
           "The Glorbix Hall of Fame server.\n"
           "\n"
           "  --listen ADDRESS            address to listen on (default 127.0.0.1;\n"
           "                              0.0.0.0 or :: for every interface)\n"
           "  --port N                    TCP port, 0 for any free one (default 8357)\n"
           "  --db FILE|URI               SQLite database, created when missing (default\n"
           "                              scores.db), or PostgreSQL:\n"
           "                              postgresql://USER@HOST:PORT/DATABASE\n"
           "  --db-wait SEC               how long start-up waits for the database (default 30)\n"
           "  --board-cache-ms MS         the longest a board read from the database is served\n"
           "                              before it is read again (default 250; 0: every time)\n"
           "  --top N                     entries on the board (default 10)\n"
           "  --io-threads N              threads serving the connections (default 4)\n"
           "  --db-workers N              threads doing the database work (default 4)\n"
           "  --request-timeout SEC       time to read one request, header and body together,\n"
           "                              again for its database work (then 503), and again\n"
           "                              to send its answer (default 10)\n"
           "  --idle-timeout SEC          time a connection may wait for its next request (default "
           "5)\n"
           "  --max-connections N         open connections in all (default 10000)\n"
           "  --max-connections-per-address N\n"
           "                              open connections from one address (default 64)\n"
           "  --submit-rate N             scores a client may send a minute, 0 for no limit\n"
           "                              (default 30)\n"
           "  --submit-burst N            scores a client may send at once (default 10)\n"
           "  --request-rate N            requests a client may make a minute, 0 for no limit\n"
           "                              (default 600)\n"
           "  --request-burst N           requests a client may make at once (default 60)\n"
           "  --round-rate N              round tickets a client may take a minute, besides\n"
           "                              the requests' limit, 0 for no limit (default 120)\n"
           "  --round-burst N             round tickets a client may take at once (default 20)\n"
           "  --ticket-lifetime SEC       how long an unused round ticket lasts (default\n"
           "                              604800, 7 days)\n"
           "  --replay-threads N          threads checking verified rounds (default 4)\n"
           "  --verified-only             refuse scores without a verified round (422) and\n"
           "                              rank verified entries only\n"
           "  --trusted-proxy ADDRESS     a reverse proxy whose X-Forwarded-For names the client\n"
           "                              (repeatable); it is not capped per address\n"
           "  --tls-cert FILE             serve HTTPS with this certificate chain (PEM) ...\n"
           "  --tls-key FILE              ... and this private key (PEM)\n"
           "  --log-file FILE             log here instead of standard error, rotated at 10 MB,\n"
           "                              two older files kept (FILE.1, FILE.2)\n"
           "  --keep-addresses DAYS       days a client's address is kept with its entries,\n"
           "                              for bans and audits; 0: not kept (default 30)\n"
           "  --name-denylist FILE        refuse names (422) with a word of FILE, one a line,\n"
           "                              in any case and with look-alikes such as 0 for o;\n"
           "                              read again on SIGHUP\n"
           "  --admin-listen ADDR:PORT    serve GET /metrics (Prometheus) there, or on a Unix\n"
           "                              socket given by its absolute path; loopback only ...\n"
           "  --admin-listen-any          ... unless this is given too\n"
           "  --reverify                  do not serve: re-play every verified entry of --db,\n"
           "                              print a line for each that does not re-play to its\n"
           "                              score, exit 1 when there is one\n"
           "  --version                   the version\n"
           "  --help                      this text\n"
           "\n"
           "glorbix-server admin --db FILE|URI COMMAND ... looks after the board: see\n"
           "glorbix-server admin --help.\n"
           "\n"
           "Endpoints: POST /games/glorbix/is_highscore.php (score),\n"
           "POST /games/glorbix/new_round.php (a round ticket),\n"
           "POST /games/glorbix/send_score.php (name, score, optional id, round and log),\n"
           "GET /games/glorbix/get_scores.php, GET /games/glorbix/replay.php?id=ENTRY,\n"
           "GET /healthz.\n"
           "An empty name is stored empty and listed as \"Anonymous\".\n"
           "One line per request is logged. SIGINT or SIGTERM stops it; SIGHUP reopens\n"
           "the log file and reads the name denylist again.\n";
}

std::string version_text() {
    // GLORBIX_VERSION must be something that can be appended to a std::string wherever this file
    // is compiled.
    return std::string("glorbix-server ") + GLORBIX_VERSION + "\n";
}

} // namespace scoreserver

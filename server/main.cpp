// glorbix-server: the Hall of Fame server of Glorbix.
#include <csignal>
#include <cstdio>

#include "admin.h"
#include "database_password.h"
#include "request_log.h"
#include "reverify.h"
#include "score_server.h"

using namespace scoreserver;

namespace {

// The one line that says why the server could not go on; on standard error
// too when the log is a file, so that whoever started it sees it.
int fail(const Settings &settings, const std::string &error) {
    log_line("glorbix-server: " + error);
    if (!settings.log_file.empty())
        std::fprintf(stderr, "glorbix-server: %s\n", error.c_str());
    return 1;
}

std::string url(const ScoreServer &server, const Settings &settings) {
    bool v6 = settings.listen_address.find(':') != std::string::npos;
    return std::string(server.tls() ? "https" : "http") + "://" + (v6 ? "[" : "") +
           settings.listen_address + (v6 ? "]" : "") + ":" + std::to_string(server.port());
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == "admin")
        return run_admin(argc - 2, argv + 2, stdout, stderr);
    Settings settings;
    std::string error;
    switch (parse_command_line(argc, argv, settings, error)) {
    case CommandLine::help:
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    case CommandLine::version:
        std::fputs(version_text().c_str(), stdout);
        return 0;
    case CommandLine::error:
        std::fprintf(stderr, "glorbix-server: %s\n", error.c_str());
        return 2;
    case CommandLine::run:
        break;
    }
    if (settings.reverify)
        return reverify(settings, stdout, stderr);
    std::signal(SIGPIPE, SIG_IGN); // a client that went away is an error code, not a signal
    // A log rotation during start-up asks nothing of a log opened just now;
    // from then on SIGHUP reopens it.
    std::signal(SIGHUP, SIG_IGN);
    if (!settings.log_file.empty() && !log_to_file(settings.log_file, error)) {
        std::fprintf(stderr, "glorbix-server: cannot log to %s\n", error.c_str());
        return 1;
    }

    ScoreServer server(settings);
    if (!server.open(error))
        return fail(settings, error);
    server.handle_signals();
    // Before the line that says the server is ready, so that whoever waits
    // for that one finds this one too.
    if (!settings.admin_listen.empty())
        log_line("glorbix-server: metrics on " + server.admin_url());
    log_line("glorbix-server: listening on " + url(server, settings) + " with " +
             masked_location(settings.database) + ", top " + std::to_string(settings.top));
    if (!server.run(error))
        return fail(settings, error);
    log_line("glorbix-server: stopped");
    return 0;
}

// glorbix-server: the Hall of Fame server of Glorbix.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

#include "request_log.h"
#include "score_server.h"

using namespace scoreserver;

int main(int argc, char **argv) {
    Settings settings;
    std::string error;
    switch (parse_command_line(argc, argv, settings, error)) {
    case CommandLine::help:
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    case CommandLine::error:
        std::fprintf(stderr, "glorbix-server: %s\n", error.c_str());
        return 2;
    case CommandLine::run:
        break;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server;
    // blocked here, before any other thread exists, so no other thread gets them.
    // A shell starts background jobs with SIGINT ignored; an ignored signal
    // never reaches sigwait, so both are taken back first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    ScoreServer server(settings);
    if (!server.open(error)) {
        std::fprintf(stderr, "glorbix-server: %s\n", error.c_str());
        return 1;
    }
    log_line("glorbix-server: listening on http://" + settings.listen_address + ":" +
             std::to_string(server.port()) + " with " + settings.database + ", top " +
             std::to_string(settings.top));

    std::atomic<bool> served{false};
    std::thread watcher([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        if (!served) {
            log_line(std::string("glorbix-server: stopping on ") +
                     (signal == SIGINT ? "SIGINT" : "SIGTERM"));
            server.stop();
        }
    });
    server.run();
    served = true;
    pthread_kill(watcher.native_handle(), SIGTERM); // wakes the watcher if no signal came
    watcher.join();
    log_line("glorbix-server: stopped");
    return 0;
}

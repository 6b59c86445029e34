// Test helpers: the server in this process or as a child process.
#pragma once

#include <httplib.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "score_server.h"
#include "test_database.h"

// Settings for a server under test: 127.0.0.1, a port of its choosing, no
// rate limits (suites that need them set their own).
scoreserver::Settings test_settings(const std::string &database, int top = 10);

// The real server in a thread of this process.
class InProcessServer {
  public:
    explicit InProcessServer(const std::string &database, int top = 10);
    explicit InProcessServer(const scoreserver::Settings &settings);
    ~InProcessServer();
    int port() const { return server_->port(); }
    httplib::Client client() const;

  private:
    std::unique_ptr<scoreserver::ScoreServer> server_;
    std::thread thread_;
};

// The real glorbix-server binary as a child process, logging to `log_file`
// (--log-file; its standard error goes to `log_file`.stderr). Without rate limits
// (requests, submissions, round tickets)
// unless `flags` set them; `flags` come after the test's own. The log file
// is emptied first unless `log` says to append to what it holds.
class ChildServer {
  public:
    enum class Log { fresh, appended };
    ChildServer(const std::string &database, const std::string &log_file,
                const std::vector<std::string> &flags = {}, Log log = Log::fresh);
    ~ChildServer(); // kills it if still running
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    httplib::Client client() const;
    void kill_hard(); // SIGKILL, then reaps it
    // SIGTERM; the exit status, or -1 if it did not stop within `seconds`.
    int stop_politely(double seconds = 10);
    // The exit status once it ends by itself within `seconds`, else -1.
    int wait_for_exit(double seconds);

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A run of the real binary that is expected to end at start-up.
struct ServerRun {
    int status = -1;    // its exit status; -1 when it was still running and was killed
    std::string output; // what it wrote to standard error and output
};
// Runs `command` (the server binary and its flags, or a program that runs it,
// such as setpriv) until it exits, logs that it listens, or `seconds` pass;
// one still running then is killed.
ServerRun run_server(const std::vector<std::string> &command, double seconds);

// A POST of an already encoded form body.
httplib::Result post_form(httplib::Client &client, const char *path, const std::string &body);

// A test failure, not a crash, when there is no answer or another status.
void check_status(const httplib::Result &res, int status);

// The (name, score) pairs of a get_scores answer, in order.
std::vector<Row> parse_board(const std::string &body);

// Test helpers: temporary databases, the server in this process or as a
// child process, and a look into the database file.
#pragma once

#include <httplib.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "score_server.h"

// A directory under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The real server on 127.0.0.1, on a port of its choosing, in a thread of
// this process.
class InProcessServer {
  public:
    explicit InProcessServer(const std::string &database, int top = 10,
                             int threads = scoreserver::Settings().threads);
    ~InProcessServer();
    int port() const { return server_->port(); }
    httplib::Client client() const;

  private:
    std::unique_ptr<scoreserver::ScoreServer> server_;
    std::thread thread_;
};

// The real glorbix-server binary as a child process, its log in a file.
class ChildServer {
  public:
    ChildServer(const std::string &database, const std::string &log_file);
    ~ChildServer(); // kills it if still running
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    httplib::Client client() const;
    void kill_hard();    // SIGKILL, then reaps it
    int stop_politely(); // SIGTERM; the exit status, or -1 if it did not stop in time

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Every (name, score) row of the database, read straight from the file.
struct Row {
    std::string name;
    int score;
    bool operator<(const Row &o) const {
        return score != o.score ? score < o.score : name < o.name;
    }
    bool operator==(const Row &o) const { return name == o.name && score == o.score; }
    friend void PrintTo(const Row &row, std::ostream *out) {
        *out << "{\"" << row.name << "\", " << row.score << "}";
    }
};
std::vector<Row> rows_in(const std::string &database);

// A POST of an already encoded form body.
httplib::Result post_form(httplib::Client &client, const char *path, const std::string &body);

// A test failure, not a crash, when there is no answer or another status.
void check_status(const httplib::Result &res, int status);

// The (name, score) pairs of a get_scores answer, in order.
std::vector<Row> parse_board(const std::string &body);

// A Hall of Fame server on 127.0.0.1 that hands out tickets for verified
// rounds, for the tests of the client and of the rounds the game starts.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "local_servers.h"

// A ticket as new_round answers it.
std::string ticket_json(const std::string &round, const std::string &seed,
                        const std::string &rules = "1");

// new_round is answered with `status` and `body`; is_highscore with "true",
// send_score with 200 and get_scores with an empty board. The client is
// pointed at it (point_client_at, with `time_limit_seconds`: by default one
// that no answer of a local server comes near).
class TicketServer {
  public:
    TicketServer(int status, std::string body, double time_limit_seconds = 10);

    int port() const { return server_.port(); }
    int tickets_asked();
    // The form bodies of the submissions, in order.
    std::vector<std::string> submissions();
    // The last request to `path`.
    httplib::Request last(const std::string &path);
    // Runs `action` while a ticket is asked for, before the answer goes out
    // (the game then waits for it with "Loading..." on screen).
    void while_asked(std::function<void()> action);
    // Answers is_highscore only after `delay`.
    void delay_is_highscore(std::chrono::milliseconds delay);

  private:
    void remember(const httplib::Request &request);

    int status_;
    std::string body_;
    std::mutex mutex_;
    int tickets_asked_ = 0;
    std::vector<std::string> submissions_;
    std::map<std::string, httplib::Request> last_;
    std::function<void()> while_asked_;
    std::chrono::milliseconds is_highscore_delay_{0};
    LocalHttpServer server_; // last: it stops before the rest goes
};

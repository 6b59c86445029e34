/*
 * Stands in for the Hall of Fame server: four routes record each request and answer with set
 * bodies. The handlers run on the LocalHttpServer's threads while the test thread reads counts,
 * submissions and last requests or sets the hook and the delay. Both sides therefore copy values
 * under mutex_ and do no work while holding it. Building one also points the game's client at its
 * port.
 */
#include "ticket_server.h"

#include <thread>

std::string ticket_json(const std::string &round, const std::string &seed,
                        const std::string &rules) {
    // The values are pasted in without escaping: ("r1", "42") gives
    // {"round":"r1","seed":"42","rules":"1"}.
    return R"({"round":")" + round + R"(","seed":")" + seed + R"(","rules":")" + rules + "\"}";
}

TicketServer::TicketServer(int status, std::string body, double time_limit_seconds)
    : status_(status), body_(std::move(body)), server_([this](httplib::Server &routes) {
          routes.Post("/games/glorbix/new_round.php",
                      [this](const httplib::Request &request, httplib::Response &response) {
                          remember(request);
                          std::function<void()> action;
                          {
                              std::lock_guard<std::mutex> lock(mutex_);
                              // The hook is copied and run with the lock released, so an action
                              // can call the readers without deadlocking; the answer waits until
                              // it returns.
                              action = while_asked_;
                          }
                          if (action)
                              action();
                          response.status = status_;
                          response.set_content(body_, "application/json");
                      });
          routes.Post("/games/glorbix/is_highscore.php",
                      [this](const httplib::Request &request, httplib::Response &response) {
                          std::chrono::milliseconds delay;
                          {
                              std::lock_guard<std::mutex> lock(mutex_);
                              delay = is_highscore_delay_;
                          }
                          // The sleep comes before remember, so last() does not show a request
                          // that has not been answered yet.
                          std::this_thread::sleep_for(delay);
                          remember(request);
                          response.set_content("true", "text/plain");
                      });
          routes.Post("/games/glorbix/send_score.php",
                      [this](const httplib::Request &request, httplib::Response &response) {
                          remember(request);
                          response.set_content("ok", "text/plain");
                      });
          routes.Get("/games/glorbix/get_scores.php",
                     [this](const httplib::Request &request, httplib::Response &response) {
                         remember(request);
                         response.set_content(R"({"scores":[]})", "application/json");
                     });
      }) {
    // Runs once server_ is listening, so the client gets its real port.
    point_client_at(server_.port(), time_limit_seconds);
}

void TicketServer::remember(const httplib::Request &request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.path == "/games/glorbix/new_round.php")
        ++tickets_asked_;
    if (request.path == "/games/glorbix/send_score.php")
        submissions_.push_back(request.body);
    last_[request.path] = request;
}

int TicketServer::tickets_asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tickets_asked_;
}

std::vector<std::string> TicketServer::submissions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return submissions_;
}

httplib::Request TicketServer::last(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A path never asked for gets a default, empty Request inserted instead of an exception.
    return last_[path];
}

void TicketServer::while_asked(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    while_asked_ = std::move(action);
}

void TicketServer::delay_is_highscore(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    is_highscore_delay_ = delay;
}

// The whole server: the Hall of Fame behind its HTTP endpoints.
#pragma once

#include <atomic>
#include <httplib.h>
#include <string>

#include "hall_of_fame.h"
#include "settings.h"

namespace scoreserver {

class ScoreServer {
  public:
    explicit ScoreServer(const Settings &settings);

    // Opens the database and binds the listening socket. False with `error`.
    bool open(std::string &error);
    int port() const { return port_; } // the bound port, once open

    // Serves requests until stop(); in-flight requests are finished.
    void run();
    // Safe from any thread, also before or during the start of run().
    void stop();

  private:
    enum Phase { idle, running, finished };
    Settings settings_;
    HallOfFame hall_;
    httplib::Server http_;
    socket_t listening_socket_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_requested_{false};
    std::atomic<Phase> phase_{idle};
};

} // namespace scoreserver

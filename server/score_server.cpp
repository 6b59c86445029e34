#include "score_server.h"

#include <chrono>
#include <thread>

#include "http_handlers.h"

namespace scoreserver {

ScoreServer::ScoreServer(const Settings &settings) : settings_(settings), hall_(settings.top) {
    configure_http(http_, hall_, settings_, listening_socket_);
}

bool ScoreServer::open(std::string &error) {
    if (!hall_.open(settings_.database, error)) {
        error = settings_.database + ": " + error;
        return false;
    }
    if (settings_.port == 0) {
        port_ = http_.bind_to_any_port(settings_.listen_address);
    } else if (http_.bind_to_port(settings_.listen_address, settings_.port)) {
        port_ = settings_.port;
    } else {
        port_ = -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on " + settings_.listen_address + " port " +
                std::to_string(settings_.port) + " (in use, or not an address of this machine)";
        return false;
    }
    // httplib listens with room for 5 connections not yet accepted; the
    // connection after those waits a second for TCP to retry. Listening again
    // on the bound socket makes the room larger.
    if (listening_socket_ != INVALID_SOCKET)
        ::listen(listening_socket_, SOMAXCONN);
    return true;
}

void ScoreServer::run() {
    phase_ = running;
    if (!stop_requested_)
        http_.listen_after_bind();
    phase_ = finished;
}

void ScoreServer::stop() {
    stop_requested_ = true;
    // run() may have checked the request just before; wait until the
    // listener is up so that stopping it takes effect.
    while (phase_ == running && !http_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_.stop();
}

} // namespace scoreserver

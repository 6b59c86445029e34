#include "local_servers.h"

#include <arpa/inet.h>
#include <chrono>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "server_address.h"

namespace {

// A listening socket on 127.0.0.1 at a free port.
int listen_on_free_port(int &port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool readable_within(int fd, int milliseconds) {
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, milliseconds) > 0;
}

} // namespace

LocalHttpServer::LocalHttpServer(const std::function<void(httplib::Server &)> &routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("the test server cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LocalHttpServer::~LocalHttpServer() {
    server_.stop();
    thread_.join();
}

RawTcpServer::RawTcpServer(Behaviour behaviour, std::string reply)
    : behaviour_(behaviour), reply_(std::move(reply)) {
    listener_ = listen_on_free_port(port_);
    if (behaviour_ != never_accept)
        thread_ = std::thread([this] { serve(); });
}

RawTcpServer::~RawTcpServer() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    close(listener_);
}

void RawTcpServer::serve() {
    // Each connection is answered on a thread of its own, so that a trickled
    // answer does not hold up the next connection.
    std::vector<std::thread> answering;
    while (!stopping_) {
        if (!readable_within(listener_, 50))
            continue;
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0)
            continue;
        answering.emplace_back([this, connection] {
            answer(connection);
            close(connection);
        });
    }
    for (std::thread &thread : answering)
        thread.join();
}

void RawTcpServer::answer(int connection) {
    // Let the request arrive first; its content does not matter here.
    char request[4096];
    if (readable_within(connection, 2000))
        (void)recv(connection, request, sizeof request, 0);
    if (behaviour_ == reply_and_close) {
        (void)send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        return;
    }
    // Trickle: never finishes while the test runs (at most 60 s in any case).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t sent = 0;
    while (!stopping_ && std::chrono::steady_clock::now() < give_up) {
        const char byte = sent < reply_.size() ? reply_[sent] : 'x';
        if (send(connection, &byte, 1, MSG_NOSIGNAL) != 1)
            return;
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int unused_port() {
    int port = 0;
    close(listen_on_free_port(port));
    return port;
}

void point_client_at(int port, float time_limit_seconds) {
    server_settings.usable = true;
    server_settings.host = "127.0.0.1";
    server_settings.port = static_cast<unsigned short>(port);
    server_settings.time_limit = sf::seconds(time_limit_seconds);
}

CapturedStdout::CapturedStdout() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}

CapturedStdout::~CapturedStdout() {
    std::cout.rdbuf(previous_);
}

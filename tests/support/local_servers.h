// Servers on 127.0.0.1 for the tests of the high-score client: a real HTTP
// server, and raw TCP servers that misbehave on purpose.
#pragma once

#include <atomic>
#include <functional>
#include <httplib.h>
#include <sstream>
#include <string>
#include <thread>

// A cpp-httplib server on a free port, listening while the object lives.
class LocalHttpServer {
  public:
    // `routes` adds the handlers before the server starts.
    explicit LocalHttpServer(const std::function<void(httplib::Server &)> &routes);
    ~LocalHttpServer();
    int port() const { return port_; }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
};

// A TCP server that does not speak HTTP properly.
class RawTcpServer {
  public:
    enum Behaviour {
        never_accept,    // connections wait in the backlog; nothing is ever said
        trickle,         // the reply is sent one byte every 100 ms, then a body byte forever
        reply_and_close, // the reply is sent at once and the connection closed
    };
    explicit RawTcpServer(Behaviour behaviour, std::string reply = "");
    ~RawTcpServer();
    int port() const { return port_; }

  private:
    void serve();
    void answer(int connection);

    Behaviour behaviour_;
    std::string reply_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens.
int unused_port();

// Points the high-score client at 127.0.0.1:port with a short time limit.
void point_client_at(int port, float time_limit_seconds = 1);

// Collects what is written to std::cout while it lives.
class CapturedStdout {
  public:
    CapturedStdout();
    ~CapturedStdout();
    std::string text() const { return captured_.str(); }

  private:
    std::ostringstream captured_;
    std::streambuf *previous_;
};

// Servers on 127.0.0.1 for the tests of the high-score client: a real HTTP
// server, raw TCP servers that misbehave on purpose, and a TLS server.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <httplib.h>
#include <mutex>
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

// A TCP server that does not speak HTTP properly. Each connection is answered
// on a thread of its own, after the request has arrived (or 2 s have passed).
class RawTcpServer {
  public:
    enum Behaviour {
        never_accept,       // connections wait in the backlog; nothing is ever said
        silent,             // accepts, reads the request and never says a word
        reset,              // resets the connection once the request has arrived
        trickle,            // the reply one byte every 100 ms, then an 'x' every 100 ms
        reply_then_trickle, // the reply at once, then an 'x' every 100 ms
        reply_then_flood,   // the reply at once, then 'x' as fast as the client reads
        reply_and_close,    // the reply at once, then the connection is closed
        reply_and_hold,     // the reply at once; the connection stays open
    };
    explicit RawTcpServer(Behaviour behaviour, std::string reply = "");
    ~RawTcpServer();
    int port() const { return port_; }
    // The first request received, as far as it was read.
    std::string first_request();

  private:
    void serve();
    void answer(int connection);
    bool keep_going(std::chrono::steady_clock::time_point since) const;
    void trickle_out(int connection, const std::string &text); // then 'x's
    void flood(int connection);
    void hold(int connection); // until the client goes

    Behaviour behaviour_;
    std::string reply_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::string first_request_;
    std::thread thread_;
};

// A TLS server on 127.0.0.1 that answers every request with `reply` (a whole
// HTTP answer) and closes the connection.
class LocalTlsServer {
  public:
    LocalTlsServer(const std::string &certificate_file, const std::string &key_file,
                   std::string reply);
    ~LocalTlsServer();
    int port() const { return port_; }

  private:
    void serve();

    void *context_ = nullptr; // the SSL_CTX
    std::string reply_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Passes each connection on to 127.0.0.1:target_port, and the target's answer
// back only after `delay`: an answer that comes after the client's limit, for
// a request the target has already carried out.
class LaggingRelay {
  public:
    LaggingRelay(int target_port, std::chrono::milliseconds delay);
    ~LaggingRelay();
    int port() const { return port_; }

  private:
    void relay(int client);

    int target_port_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens.
int unused_port();

// Points the high-score client at 127.0.0.1:port over plain HTTP, keeps no
// outbox, and forgets whether the last server was out of reach. The default
// time limit is one that no answer of a local server comes near, however busy
// the machine; the tests of the limit give their own.
void point_client_at(int port, double time_limit_seconds = 10);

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

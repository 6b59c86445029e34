// A TCP relay on 127.0.0.1 in front of another local port, which a test can
// freeze: it then takes new connections and passes nothing on, in either
// direction, as a database server that hangs does.
#pragma once

#include <atomic>
#include <thread>

class TcpRelay {
  public:
    explicit TcpRelay(int target_port);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    int port() const { return port_; }
    // Bytes on their way wait until thaw(); connections made meanwhile stay
    // in the listen queue. Returns once nothing more is passed on.
    void freeze();
    void thaw() { frozen_ = false; }

  private:
    void run();

    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> frozen_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> rounds_{0}; // of the relay's loop
    std::thread thread_;
};

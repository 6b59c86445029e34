// Clients that speak TCP byte by byte, as a hostile one would: from a
// loopback source address of the test's choosing, sending what they like,
// reading when they like.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// The n-th of many loopback source addresses (127.0.X.Y, never 127.0.0.1,
// which the probing client uses), `per_address` connections to each.
std::string source_address(int n, int per_address);

class RawConnection {
  public:
    // Connects to 127.0.0.1:`port` from `source` within `connect_seconds`;
    // ok() tells whether it did. A `receive_buffer` size in bytes keeps the
    // kernel from reading ahead much for a client that does not read.
    explicit RawConnection(int port, const std::string &source = "127.0.0.1",
                           int receive_buffer = 0, double connect_seconds = 2);
    ~RawConnection();
    RawConnection(RawConnection &&other) noexcept;
    RawConnection &operator=(RawConnection &&) = delete;
    RawConnection(const RawConnection &) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends every byte (waiting up to `seconds` for room); false when the
    // connection is gone or stays full.
    bool send(const std::string &bytes, double seconds = 2);
    // Sends what fits now without waiting; the number of bytes taken.
    std::size_t send_some(const std::string &bytes);
    void shutdown_sending();
    // Closes with a reset instead of the orderly end.
    void reset();

    // One HTTP response (status line, header, Content-Length body) within
    // `seconds`; empty when none came whole. Bytes after it are kept for the
    // next call. The answer to a HEAD request has no body, whatever its
    // Content-Length says: `to_head` reads the header alone.
    std::string read_response(double seconds, bool to_head = false);
    // Everything until the server closes the connection or `seconds` pass.
    std::string read_until_closed(double seconds, bool *closed = nullptr);
    // Whether the server has ended the connection (closed or reset it);
    // what it sent before is read and dropped.
    bool ended_by_server(double seconds);
    // Whether the server has ended the connection, without reading it:
    // for a client that never reads.
    bool ended_without_reading() const;

  private:
    // Waits up to `seconds` for bytes; false on timeout, true with an
    // empty `got` when the server closed.
    bool receive(double seconds, std::string &got, bool &closed);
    int fd_ = -1;
    std::string pending_;
};

// The status of a response ("HTTP/1.1 200 OK..." -> 200), 0 for none.
int status_of(const std::string &response);
// The body of a response.
std::string body_of(const std::string &response);
// A header's value, empty when missing.
std::string header_of(const std::string &response, const std::string &name);

// Asks for the board every `interval` on a fresh connection from 127.0.0.1,
// as a normal client would, waits up to `limit` seconds for each answer
// (connecting included), and notes how long each answer took.
class Prober {
  public:
    Prober(int port, double limit,
           std::chrono::milliseconds interval = std::chrono::milliseconds(50));
    ~Prober();
    struct Figures {
        int asked = 0;
        int answered = 0; // 200 with a board, within the limit
        double slowest_ms = 0;
        double median_ms = 0;
    };
    Figures stop();

  private:
    void probe();
    int port_;
    double limit_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> stopping_{false};
    std::vector<double> times_ms_;
    int asked_ = 0;
    std::thread thread_;
};

// The admin listener: GET /metrics for the operator's Prometheus, on an
// address of its own (loopback or a Unix socket unless told otherwise), on a
// thread of its own so that a scrape is answered however busy the public
// listener is.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "metrics.h"

namespace scoreserver {

// Where the admin listener listens: ADDRESS:PORT ([ADDRESS]:PORT for IPv6,
// `localhost` for 127.0.0.1) or the absolute path of a Unix socket.
struct AdminAddress {
    std::string socket_path; // set for a Unix socket
    std::string host;
    int port = 0;
};

// False with a one-line `error` for text that is neither.
bool parse_admin_address(const std::string &text, AdminAddress &address, std::string &error);

// Whether only this machine can reach `address`: a Unix socket or a
// loopback address.
bool only_local(const AdminAddress &address);

class AdminListener {
  public:
    using Gauges = std::function<metrics::Gauges()>;
    // `gauges` is called on the listener's thread for every scrape.
    explicit AdminListener(Gauges gauges);
    ~AdminListener(); // stop()

    // Binds `address`; a Unix socket left by an earlier run is replaced.
    // False with `error`.
    bool open(const AdminAddress &address, std::string &error);
    // http://ADDRESS:PORT/metrics, or unix:PATH, once open.
    std::string url() const;

    // Serves on a thread of its own until stop().
    void start();
    void stop();

  private:
    template <class Acceptor> void accept(Acceptor &acceptor);

    Gauges gauges_;
    boost::asio::io_context loop_{1};
    std::unique_ptr<boost::asio::ip::tcp::acceptor> tcp_;
    std::unique_ptr<boost::asio::local::stream_protocol::acceptor> unix_;
    boost::asio::steady_timer retry_{loop_};
    std::string socket_path_;
    std::thread thread_;
};

} // namespace scoreserver

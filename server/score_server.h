// The whole server: the Hall of Fame behind its HTTP endpoints, a few threads
// serving every connection and a pool of database workers.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admin_listener.h"
#include "client_address.h"
#include "connections.h"
#include "hall_of_fame.h"
#include "name_denylist.h"
#include "rate_limiter.h"
#include "session.h"
#include "settings.h"

namespace scoreserver {

class ScoreServer {
  public:
    explicit ScoreServer(const Settings &settings);
    ~ScoreServer();

    // Opens the database, loads the TLS files when given, and binds the
    // listening socket. False with `error`.
    bool open(std::string &error);
    int port() const { return port_; } // the bound port, once open
    bool tls() const { return tls_ != nullptr; }
    // Where /metrics is served ("" without --admin-listen), once open.
    std::string admin_url() const { return admin_.url(); }

    // SIGINT and SIGTERM call stop(); SIGHUP opens the log file again (what
    // logrotate asks of a daemon) and reads the name denylist again. Each is
    // noted in the log.
    void handle_signals();

    // Serves until stop(): then stops accepting, answers the requests
    // already read, closes every other connection and returns, within the
    // request timeout. False with `error` when the listener failed.
    bool run(std::string &error);
    // Safe from any thread, also before or during run().
    void stop();

  private:
    void wait_for_signal();
    void accept();
    void on_accept(const boost::system::error_code &error, boost::asio::ip::tcp::socket socket);
    void admit(boost::asio::ip::tcp::socket socket);
    void listener_failed(const std::string &why);
    void reload_denylist();

    // Declared in the order that lets each part outlive those that use it.
    Settings settings_;
    HallOfFame hall_;
    Connections connections_;
    RateLimiter limiter_;
    RateLimiter round_limiter_; // new_round's bucket, besides limiter_'s
    ClientAddresses addresses_;
    NameDenylist denylist_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<boost::asio::ssl::context> tls_;
    // One event loop per I/O thread, each connection on one of them, so the
    // threads share no queue. The first also runs the acceptor, its retry
    // timer and the signals.
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    std::size_t next_loop_ = 0; // the loop for the next connection
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer accept_again_;
    boost::asio::signal_set signals_;
    boost::asio::thread_pool db_workers_;
    boost::asio::thread_pool health_checker_{1};
    RoundChecks round_checks_;
    BoardReads board_reads_;
    HealthChecks health_checks_;
    ServerParts parts_;
    AdminListener admin_; // its scrapes read connections_ and the limiters
    int port_ = 0;

    std::chrono::steady_clock::time_point last_shortage_warning_;

    std::mutex state_lock_;
    std::condition_variable state_changed_;
    bool stop_requested_ = false;
    std::chrono::steady_clock::time_point stop_requested_at_;
    std::string listener_error_;
};

// Raises this process's limit on open files to the most it may have;
// returns the limit now in force.
long raise_open_file_limit();

} // namespace scoreserver

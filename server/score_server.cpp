/*
 * Runs the server's life cycle. open() raises the descriptor limit, reads the denylist, opens the
 * database and the TLS context, and binds the listener. run() then starts one thread per event
 * loop and blocks until stop(). Connections are accepted on the first loop, handed to the loops in
 * turn, checked against the connection limits in admit() and passed to serve_plain or serve_tls.
 * stop() may come from a signal, a failed listener or any thread: it sets the stop state under
 * state_lock_ and wakes run(), which waits for open connections until just short of the request
 * timeout, then stops the loops and the worker pools in order.
 */
#include "score_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "database_password.h"
#include "request_log.h"
#include "tls.h"

namespace scoreserver {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

namespace {

// Descriptors the server needs beside its connections (database, log,
// listener, the event loop's own).
const long spare_files = 64;

// The kernel's buffers of each connection (the kernel doubles the figure).
// Left to themselves they grow to megabytes for a client that pipelines
// requests but never reads the answers: its requests pile up on the way in,
// and answers keep going out long after the request timeout. A request is
// at most 9 KiB and the largest board fits well.
const int buffer_bytes = 64 * 1024;

// connection_gone accepts again at once, shortage accepts again after a 100 ms pause, and fatal
// stops the whole server.
enum class AcceptFailure { connection_gone, shortage, fatal };

// accept(2) passes on errors of a connection that went away before it was
// taken; those and a shortage of descriptors or memory pass, the rest mean
// the listener itself is broken.
AcceptFailure classify(const error_code &error) {
    // Only system errno values are sorted below; an error of any other category counts as fatal.
    if (error.category() != boost::system::system_category())
        return AcceptFailure::fatal;
    switch (error.value()) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EINTR:
    case EAGAIN:
        // EINTR and EAGAIN also end here, since the accept is simply tried again.
        return AcceptFailure::connection_gone;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        // These are resource limits rather than faults of the listener, so the accept is retried
        // later.
        return AcceptFailure::shortage;
    default:
        return AcceptFailure::fatal;
    }
}

// A concurrency hint of 1 tells asio that a single thread runs each context, which matches the one
// thread per loop started in run().
std::vector<std::unique_ptr<asio::io_context>> make_loops(int count) {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (int i = 0; i < count; ++i)
        loops.push_back(std::make_unique<asio::io_context>(1)); // run by one thread
    return loops;
}

} // namespace

// Returns -1 when the limit cannot be read. When raising the soft limit to the hard limit fails,
// the old soft limit is returned. An unlimited limit, or one beyond LONG_MAX, comes back as
// LONG_MAX, so callers comparing it with a count treat it as plenty.
long raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > LONG_MAX
               ? LONG_MAX
               : static_cast<long>(limit.rlim_cur);
}

// Members are initialised in declaration order: loops_ exists before acceptor_, accept_again_ and
// signals_ bind to its first loop, and everything parts_ refers to is built before it. The
// submission bucket of round_limiter_ gets rate 0 and burst 1, and sessions only query that
// limiter with submission false.
ScoreServer::ScoreServer(const Settings &settings)
    : settings_(settings), hall_(settings.top),
      connections_(settings.max_connections, settings.max_connections_per_address),
      limiter_(settings.request_rate_per_minute, settings.request_burst,
               settings.submit_rate_per_minute, settings.submit_burst),
      round_limiter_(settings.round_rate_per_minute, settings.round_burst, 0, 1),
      addresses_(settings.trusted_proxies), loops_(make_loops(settings.io_threads)),
      acceptor_(*loops_[0]), accept_again_(*loops_[0]), signals_(*loops_[0]),
      db_workers_(static_cast<std::size_t>(settings.db_workers)),
      round_checks_(hall_, settings.replay_threads, settings.ticket_lifetime_seconds),
      board_reads_(hall_, db_workers_),
      health_checks_(hall_, health_checker_), parts_{settings_,      hall_,          db_workers_,
                                                     board_reads_,   health_checks_, limiter_,
                                                     round_limiter_, round_checks_,  addresses_,
                                                     connections_,   stopping_,      denylist_},
      admin_([this] {
          // The gauges are computed on each request for them: open connections and the clients
          // each limiter tracks.
          return metrics::Gauges{connections_.open(), limiter_.clients(), round_limiter_.clients()};
      }) {}

ScoreServer::~ScoreServer() {
    // stop() returns at once when a stop was already requested, so this repeats nothing after
    // run() has returned.
    stop();
    db_workers_.join();
    health_checker_.join();
    hall_.stop_commits(); // while the event loops its answers go to still exist
}

bool ScoreServer::open(std::string &error) {
    long files = raise_open_file_limit();
    // A negative result means the limit could not be read, and then no warning is given. For
    // example, a limit of 1024 with 1000 connections warns, since 1000 plus 64 spare descriptors
    // exceeds 1024.
    if (files >= 0 && files < settings_.max_connections + spare_files)
        log_line("glorbix-server: warning: this process may open only " + std::to_string(files) +
                 " files, too few for " + std::to_string(settings_.max_connections) +
                 " connections; raise its hard limit (ulimit -Hn) or lower --max-connections");
    // Here a failed read aborts start-up, while a failed read on SIGHUP keeps the server running.
    if (!settings_.name_denylist.empty() && !denylist_.load(settings_.name_denylist, error)) {
        error = "cannot read the name denylist " + error;
        return false;
    }
    HallOfFameOptions options;
    options.connections = settings_.db_workers;
    options.wait_seconds = settings_.db_wait_seconds;
    options.board_cache_ms = settings_.board_cache_ms;
    options.verified_only = settings_.verified_only;
    options.ticket_lifetime_seconds = settings_.ticket_lifetime_seconds;
    options.keep_address_days = settings_.keep_address_days;
    // The database's errors may quote its URI, password and all.
    const std::string &database = settings_.database;
    // The lambda holds a reference into settings_, which stays valid as long as the server does.
    options.log = [&database](const std::string &line) {
        log_line(without_password(line, database));
    };
    if (!hall_.open(database, options, error)) {
        // Both the location and the message are scrubbed, so no password reaches the caller's
        // error text.
        error = masked_location(database) + ": " + without_password(error, database);
        return false;
    }
    if (!settings_.tls_certificate.empty()) {
        // A null context means loading failed, and tls_context has already filled error.
        tls_ = tls_context(settings_.tls_certificate, settings_.tls_key, error);
        if (!tls_)
            return false;
        if (readable_by_others(settings_.tls_key))
            log_line("glorbix-server: warning: the private key " + settings_.tls_key +
                     " can be read by other users; make it readable by its owner only "
                     "(chmod 600)");
    }
    // Each step runs only when every step before it succeeded, so the first failure's code is the
    // one reported below.
    error_code failed;
    auto address = asio::ip::make_address(settings_.listen_address, failed);
    tcp::endpoint endpoint(address, static_cast<unsigned short>(settings_.port));
    if (!failed)
        acceptor_.open(endpoint.protocol(), failed);
    if (!failed)
        acceptor_.set_option(tcp::acceptor::reuse_address(true), failed);
    if (!failed) // connections inherit both
        acceptor_.set_option(asio::socket_base::send_buffer_size(buffer_bytes), failed);
    if (!failed)
        acceptor_.set_option(asio::socket_base::receive_buffer_size(buffer_bytes), failed);
    if (!failed)
        acceptor_.bind(endpoint, failed);
    if (!failed)
        acceptor_.listen(asio::socket_base::max_listen_connections, failed);
    if (failed) {
        error = "cannot listen on " + settings_.listen_address + " port " +
                std::to_string(settings_.port) + ": " + failed.message();
        return false;
    }
    // The port is read back from the socket, so a configured port of 0 reports the port the kernel
    // chose.
    port_ = acceptor_.local_endpoint().port();
    AdminAddress admin;
    // Without an admin address, open() succeeds here. With one, both the parse and the admin
    // listener's open must succeed.
    return settings_.admin_listen.empty() ||
           (parse_admin_address(settings_.admin_listen, admin, error) && admin_.open(admin, error));
}

void ScoreServer::handle_signals() {
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    signals_.add(SIGHUP);
    // The wait is armed on the first loop, so signals are only handled while run() drives that
    // loop.
    wait_for_signal();
}

void ScoreServer::wait_for_signal() {
    signals_.async_wait([this](const error_code &error, int signal) {
        // A cancelled wait, which stop() causes, returns without re-arming, so no handler is left
        // on the loop.
        if (error)
            return;
        if (signal == SIGHUP) {
            std::string why;
            log_line(reopen_log(why) ? "glorbix-server: log reopened on SIGHUP"
                                     : "glorbix-server: SIGHUP: " + why);
            reload_denylist();
            // The wait is re-armed for the next signal. SIGINT and SIGTERM do not re-arm, because
            // stop() follows them.
            return wait_for_signal();
        }
        log_line(std::string("glorbix-server: stopping on ") +
                 (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        stop();
    });
}

void ScoreServer::reload_denylist() {
    if (settings_.name_denylist.empty())
        return;
    std::string why;
    // size() is read whether or not the load worked, and on failure the message reports it as the
    // list still in use.
    bool read = denylist_.load(settings_.name_denylist, why);
    std::size_t words = denylist_.size();
    std::string count = std::to_string(words) + (words == 1 ? " word" : " words");
    if (read)
        log_line("glorbix-server: name denylist read on SIGHUP: " + count);
    else
        log_line("glorbix-server: SIGHUP: cannot read the name denylist " + why + "; the " + count +
                 " read before " + (words == 1 ? "stays" : "stay") + " in force");
}

bool ScoreServer::run(std::string &error) {
    admin_.start();
    // Work guards keep each loop's run() from returning while it has nothing queued, such as a
    // loop with no connection yet.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    for (auto &loop : loops_)
        keep_running.push_back(asio::make_work_guard(*loop));
    // Accepting begins on the first loop's thread. A stop() made before run() is seen through
    // stopping_, and then no accept starts.
    asio::post(*loops_[0], [this] {
        if (!stopping_)
            accept();
    });
    std::vector<std::thread> threads;
    for (auto &loop : loops_)
        threads.emplace_back([&loop] {
            // An exception thrown out of a handler ends run(). Logging it and calling run() again
            // keeps the loop serving its other connections. Because of the work guards, run()
            // returns normally only after loop->stop().
            for (;;) {
                try {
                    loop->run();
                    return;
                } catch (const std::exception &e) {
                    log_line(std::string("glorbix-server: a connection failed: ") + e.what());
                }
            }
        });

    std::unique_lock<std::mutex> lock(state_lock_);
    // The predicate covers spurious wakeups and also a stop() that notified before this wait
    // began.
    state_changed_.wait(lock, [this] { return stop_requested_; });
    // A little before the request timeout is up, whatever is left is dropped.
    auto deadline = stop_requested_at_ + std::chrono::seconds(settings_.request_timeout_seconds) -
                    std::chrono::milliseconds(300);
    lock.unlock();
    // This polls every 5 ms and ends when the last connection is released or the deadline passes,
    // whichever comes first.
    while (connections_.open() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    for (auto &loop : loops_)
        loop->stop();
    // Once these joins finish, no event-loop handler can still post work to the pools stopped
    // below.
    for (auto &thread : threads)
        thread.join();
    admin_.stop();
    round_checks_.stop();
    db_workers_.stop(); // work not yet started is dropped; running work ends
    db_workers_.join();
    health_checker_.stop();
    health_checker_.join();
    // Commits stop only after the database workers have been joined.
    hall_.stop_commits();
    lock.lock();
    // listener_failed() sets this under the same lock, so an empty string means an ordinary stop.
    error = listener_error_;
    return error.empty();
}

void ScoreServer::stop() {
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        // Only the first call records the time, so run()'s deadline counts from the first stop
        // request.
        if (stop_requested_)
            return;
        stop_requested_ = true;
        stop_requested_at_ = Clock::now();
    }
    // The atomic flag is read without the lock by the accept callbacks and by the sessions.
    stopping_ = true;
    // The acceptor, the retry timer and the signal set belong to the first loop, so they are
    // closed on its thread. close_all() then asks every session to stop.
    asio::post(*loops_[0], [this] {
        error_code ignored;
        acceptor_.close(ignored);
        accept_again_.cancel();
        signals_.cancel(ignored);
        connections_.close_all();
    });
    // Wakes run() if it is waiting on the condition variable.
    state_changed_.notify_all();
}

void ScoreServer::accept() {
    // The loops take the connections in turn; a connection's handlers all
    // run on its loop's one thread.
    asio::io_context &loop = *loops_[next_loop_++ % loops_.size()];
    acceptor_.async_accept(loop, [this](const error_code &error, tcp::socket socket) {
        on_accept(error, std::move(socket));
    });
}

void ScoreServer::on_accept(const error_code &error, tcp::socket socket) {
    // After stop() the acceptor is closed. The error that produces ends here, and so does any
    // socket accepted in the meantime.
    if (stopping_)
        return;
    if (!error) {
        admit(std::move(socket));
        // The next accept begins only after this one has finished, so at most one accept is
        // pending at a time.
        return accept();
    }
    switch (classify(error)) {
    case AcceptFailure::connection_gone:
        return accept();
    case AcceptFailure::shortage:
        // Connections that end free what is missing; until then new ones
        // wait in the listen queue.
        if (Clock::now() - last_shortage_warning_ > std::chrono::seconds(10)) {
            last_shortage_warning_ = Clock::now();
            log_line("glorbix-server: cannot take new connections for now: " + error.message());
        }
        accept_again_.expires_after(std::chrono::milliseconds(100));
        accept_again_.async_wait([this](const error_code &cancelled) {
            // stop() cancels the timer, which delivers an error here and ends the retries.
            if (!cancelled && !stopping_)
                accept();
        });
        return;
    case AcceptFailure::fatal:
        // The message becomes run()'s error through listener_error_.
        return listener_failed(error.message());
    }
}

void ScoreServer::admit(tcp::socket socket) {
    error_code failed;
    tcp::endpoint remote = socket.remote_endpoint(failed);
    if (failed)
        return; // gone already
    // The key is the peer's address as text, so connections from one address are counted together.
    asio::ip::address peer = plain(remote.address());
    std::string key = peer.to_string();
    if (!connections_.admit(key, !addresses_.trusted(peer)))
        return;                                     // over a limit: closed at once
    socket.set_option(tcp::no_delay(true), failed); // small answers go out at once
    if (tls_)
        serve_tls(std::move(socket), *tls_, parts_, peer, key);
    else
        serve_plain(std::move(socket), parts_, peer, key);
}

void ScoreServer::listener_failed(const std::string &why) {
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        // The reason is recorded before stop() so that run() returns it; a later failure replaces
        // the text.
        listener_error_ = "the listener failed: " + why;
    }
    stop();
}

} // namespace scoreserver

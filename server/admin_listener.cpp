/*
 * Serves the metrics text over HTTP, on its own io_context and thread, through the TCP or
 * Unix-socket acceptor that open created. open binds the acceptor, and first removes a stale
 * socket file if one is found. start queues one accept on each acceptor that exists and runs the
 * loop on a new thread. Each accepted connection becomes an AdminSession that reads a request,
 * answers it, and reads again while keep-alive holds. A session keeps a shared_ptr to itself in
 * every pending handler, so it lives while some read or write is outstanding. stop halts the loop,
 * joins the thread and closes the acceptors.
 */
#include "admin_listener.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "request_log.h"

namespace scoreserver {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;

// Applies to each read and each write separately, because expires_after is reset before both; an
// idle keep-alive connection is therefore dropped 10 seconds after its last response.
constexpr auto admin_timeout = std::chrono::seconds(10);
// Sent only with a successful /metrics answer; a 404 or 405 keeps the plain text/plain set before
// it.
constexpr const char *exposition_type = "text/plain; version=0.0.4; charset=utf-8";

// One scraper's connection: requests answered one after the other.
template <class Protocol>
class AdminSession : public std::enable_shared_from_this<AdminSession<Protocol>> {
  public:
    // The session owns the socket, but it holds only a reference to the listener's Gauges, so the
    // listener must outlive every session on its loop.
    AdminSession(typename Protocol::socket socket, const AdminListener::Gauges &gauges)
        : stream_(std::move(socket)), gauges_(gauges) {}

    void read() {
        // Each request gets a fresh parser, because a beast request_parser parses a single
        // message. A request with headers over 8192 bytes or a body over 1024 bytes fails the
        // read.
        parser_.emplace();
        parser_->header_limit(8192);
        parser_->body_limit(1024);
        stream_.expires_after(admin_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](error_code ec, std::size_t) {
                             // Any read error closes the connection without a response, including
                             // the timeout, a client hangup or an over-limit request.
                             if (ec)
                                 return self->close();
                             self->answer(self->parser_->get());
                         });
    }

  private:
    // The path is tested before the method, so POST /other gets 404 rather than 405. The query
    // string is cut off, so /metrics?x=1 is served like /metrics.
    void answer(const http::request<http::string_body> &request) {
        std::string_view target = request.target();
        std::string_view path = target.substr(0, target.find('?'));
        bool get = request.method() == http::verb::get || request.method() == http::verb::head;
        // HTTP/1.0 requests are answered as 1.0 and all others as 1.1; beast encodes 1.1 as 11.
        response_.emplace(http::status::ok, request.version() < 11 ? 10 : 11);
        response_->set(http::field::content_type, "text/plain");
        if (path != "/metrics") {
            response_->result(http::status::not_found);
            response_->body() = "not found; the metrics are at /metrics\n";
        } else if (!get) {
            response_->result(http::status::method_not_allowed);
            response_->set(http::field::allow, "GET, HEAD");
            response_->body() = "method not allowed; use GET\n";
        } else {
            response_->set(http::field::content_type, exposition_type);
            // gauges_ runs here, on the listener thread, once for each GET or HEAD of /metrics.
            response_->body() = metrics::exposition(gauges_());
        }
        // This must run before the HEAD clearing below, because it computes Content-Length from
        // the full body.
        response_->prepare_payload();
        if (request.method() == http::verb::head)
            response_->body().clear(); // Content-Length stays that of the body
        // A 1.1 request without Connection: close keeps the connection open. A 1.0 request without
        // keep-alive is closed after the write.
        response_->keep_alive(request.keep_alive());
        stream_.expires_after(admin_timeout);
        http::async_write(stream_, *response_,
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                              // keep_alive is read before the response is destroyed. The following
                              // read() sets a new parser and timer.
                              bool again = !ec && self->response_->keep_alive();
                              self->response_.reset();
                              if (!again)
                                  return self->close();
                              self->read();
                          });
    }

    void close() {
        error_code ignored;
        // Shutdown errors are ignored because the peer may already have gone. close() then ends
        // anything still pending on the stream.
        stream_.socket().shutdown(Protocol::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::basic_stream<Protocol> stream_;
    const AdminListener::Gauges &gauges_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
};

// A socket at the path that nobody listens on: left by a server that is
// gone, and in the way of bind. Anything else there is left alone (and bind
// says so).
bool left_behind(const asio::local::stream_protocol::endpoint &endpoint) {
    // lstat does not follow a symlink at the path, so a symlink is never unlinked here and is left
    // for bind to report.
    struct stat about {};
    if (lstat(endpoint.path().c_str(), &about) != 0 || !S_ISSOCK(about.st_mode))
        return false;
    // A throwaway io_context serves one blocking connect. Only connection_refused marks the file
    // as stale: a live server (connect succeeds) or any other error keeps it.
    asio::io_context probe;
    asio::local::stream_protocol::socket socket(probe);
    error_code refused;
    socket.connect(endpoint, refused);
    return refused == asio::error::connection_refused;
}

bool read_port(const std::string &text, int &port) {
    // At most five digits, so stoi cannot overflow. For example, 99999 passes this test but fails
    // the range check below. 0 is accepted, and url() then reports the port the system picks.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    port = std::stoi(text);
    return port <= 65535;
}

} // namespace

bool parse_admin_address(const std::string &text, AdminAddress &address, std::string &error) {
    address = AdminAddress();
    // Any text starting with '/' is taken as a socket path as it stands. No other check is made on
    // it.
    if (!text.empty() && text[0] == '/') {
        address.socket_path = text;
        return true;
    }
    std::string host, port;
    // For "[::1]:9100", "]:" is found at 4, which gives host "::1" and port "9100". "[::1]"
    // without a port leaves both strings empty and is rejected.
    if (!text.empty() && text[0] == '[') { // [IPv6]:PORT
        auto close = text.find("]:");
        if (close != std::string::npos) {
            host = text.substr(1, close - 1);
            port = text.substr(close + 2);
        }
    } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // localhost is the only name translated. Any other host name fails make_address below.
    if (host == "localhost")
        host = "127.0.0.1";
    error_code bad;
    asio::ip::make_address(host, bad);
    // Text such as ":9100" gives an empty host and is rejected here.
    if (host.empty() || bad || !read_port(port, address.port)) {
        error = "--admin-listen needs ADDRESS:PORT ([ADDRESS]:PORT for IPv6) or the absolute "
                "path of a Unix socket, not '" +
                text + "'";
        return false;
    }
    address.host = host;
    return true;
}

bool only_local(const AdminAddress &address) {
    if (!address.socket_path.empty())
        return true;
    error_code bad;
    asio::ip::address ip = asio::ip::make_address(address.host, bad);
    if (bad)
        return false;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    return ip.is_loopback();
}

AdminListener::AdminListener(Gauges gauges) : gauges_(std::move(gauges)) {}

AdminListener::~AdminListener() {
    stop();
}

bool AdminListener::open(const AdminAddress &address, std::string &error) {
    error_code failed;
    // Each step runs only if the previous one succeeded, so error carries the message of the first
    // step that failed.
    if (!address.socket_path.empty()) {
        asio::local::stream_protocol::endpoint endpoint(address.socket_path);
        if (left_behind(endpoint))
            ::unlink(address.socket_path.c_str());
        unix_ = std::make_unique<asio::local::stream_protocol::acceptor>(loop_);
        unix_->open(endpoint.protocol(), failed);
        if (!failed)
            unix_->bind(endpoint, failed);
        if (!failed)
            unix_->listen(asio::socket_base::max_listen_connections, failed);
        if (failed) {
            error = "cannot listen for metrics on " + address.socket_path + ": " + failed.message();
            return false;
        }
        // Kept for url() and for the unlink in stop().
        socket_path_ = address.socket_path;
        return true;
    }
    // An unparsable host sets failed here. That skips every acceptor step and goes straight to the
    // error message.
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address.host, failed),
                                     static_cast<unsigned short>(address.port));
    tcp_ = std::make_unique<asio::ip::tcp::acceptor>(loop_);
    if (!failed)
        tcp_->open(endpoint.protocol(), failed);
    // SO_REUSEADDR lets a restarted server bind a port that still has connections in TIME_WAIT.
    if (!failed)
        tcp_->set_option(asio::ip::tcp::acceptor::reuse_address(true), failed);
    if (!failed)
        tcp_->bind(endpoint, failed);
    if (!failed)
        tcp_->listen(asio::socket_base::max_listen_connections, failed);
    if (failed) {
        error = "cannot listen for metrics on " + address.host + " port " +
                std::to_string(address.port) + ": " + failed.message();
        return false;
    }
    return true;
}

std::string AdminListener::url() const {
    if (unix_)
        return "unix:" + socket_path_;
    if (!tcp_)
        return "";
    // The port is read from the bound socket, so it shows the real port even after a bind to port
    // 0.
    asio::ip::tcp::endpoint bound = tcp_->local_endpoint();
    bool v6 = bound.address().is_v6();
    return std::string("http://") + (v6 ? "[" : "") + bound.address().to_string() +
           (v6 ? "]" : "") + ":" + std::to_string(bound.port()) + "/metrics";
}

template <class Acceptor> void AdminListener::accept(Acceptor &acceptor) {
    using Protocol = typename Acceptor::protocol_type;
    // Each accept queues the next, so one accept is pending per acceptor. An aborted accept or a
    // closed acceptor ends the chain.
    acceptor.async_accept([this, &acceptor](error_code ec, typename Protocol::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (!ec) {
            // The shared_ptr created here is released at the end of the statement. From then on,
            // the session stays alive through the handler that read() queues.
            std::make_shared<AdminSession<Protocol>>(std::move(socket), gauges_)->read();
            return accept(acceptor);
        }
        // Out of descriptors, most likely: the next try waits a little.
        retry_.expires_after(std::chrono::milliseconds(100));
        // A wait that is cancelled, including one cut short by a later expires_after, does not
        // accept again.
        retry_.async_wait([this, &acceptor](error_code cancelled) {
            if (!cancelled)
                accept(acceptor);
        });
    });
}

// Accepts are queued before the thread starts, so run() has work and does not return at once. With
// no acceptor, no thread is started and stop() has nothing to join.
void AdminListener::start() {
    if (tcp_)
        accept(*tcp_);
    if (unix_)
        accept(*unix_);
    if (!tcp_ && !unix_)
        return;
    thread_ = std::thread([this] {
        for (;;) {
            try {
                // run() returns normally when the loop is stopped or runs out of work, which ends
                // the thread. An exception thrown from a handler is logged instead, and the loop
                // is run again.
                loop_.run();
                return;
            } catch (const std::exception &e) {
                log_line(std::string("glorbix-server: a metrics connection failed: ") + e.what());
            }
        }
    });
}

void AdminListener::stop() {
    // The loop is stopped before the join, because otherwise run() would wait on the pending
    // accept forever. The acceptors are closed only after the thread has ended.
    loop_.stop();
    if (thread_.joinable())
        thread_.join();
    error_code ignored;
    if (tcp_)
        tcp_->close(ignored);
    if (unix_) {
        unix_->close(ignored);
        ::unlink(socket_path_.c_str());
        // Resetting unix_ means a second call, such as the one the destructor makes, neither
        // closes nor unlinks again.
        unix_.reset();
    }
}

} // namespace scoreserver

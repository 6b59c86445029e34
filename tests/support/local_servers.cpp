/*
 * Runs loopback servers for tests, each on a port the kernel picks and served by a background
 * thread that accepts until its owner sets a stopping flag. accept_until polls the listener every
 * 50 ms so that the flag is seen, and answers each connection on a thread of its own, joining them
 * all before it returns. Each destructor therefore sets the flag, joins the server thread and only
 * then closes the listener. RawTcpServer reads a request and then misbehaves as its Behaviour
 * says, LocalTlsServer answers one request over TLS, and LaggingRelay forwards to another port and
 * holds the answer back; every open-ended answer ends when its owner stops or after sixty seconds.
 */
#include "local_servers.h"

#include <arpa/inet.h>
#include <chrono>
#include <iostream>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "outbox.h"
#include "reachability.h"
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
    // Port 0 lets the kernel choose a free port; getsockname then reads back which one it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // On any of the three failures the socket is closed before the throw, so the caller gets
        // either a listening socket or an exception.
        close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool readable_within(int fd, int milliseconds) {
    pollfd watched{fd, POLLIN, 0};
    // A timeout gives 0 and an error gives -1, both read as not readable; a peer that has closed
    // counts as readable, and its recv then returns 0.
    return poll(&watched, 1, milliseconds) > 0;
}

// Accepts connections until `stopping`, each handled by `handle` on a thread
// of its own, so that a slow answer does not hold up the next connection.
template <typename Handle>
void accept_until(int listener, const std::atomic<bool> &stopping, Handle handle) {
    std::vector<std::thread> answering;
    while (!stopping) {
        // This 50 ms wait bounds how long a destructor waits, after setting the flag, for the loop
        // to notice.
        if (!readable_within(listener, 50))
            continue;
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        // The thread closes the connection after `handle` returns, so no handler closes it itself.
        answering.emplace_back([handle, connection] {
            handle(connection);
            close(connection);
        });
    }
    // Joined here, so serving ends only after every answer has ended, which keep_going bounds.
    for (std::thread &thread : answering)
        thread.join();
}

// Long enough for any test, short enough that a forgotten connection ends.
const auto longest_answer = std::chrono::seconds(60);

} // namespace

LocalHttpServer::LocalHttpServer(const std::function<void(httplib::Server &)> &routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("the test server cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits at most 500 × 2 ms, about one second, for the server to report running; the
    // constructor returns even if it never does.
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LocalHttpServer::~LocalHttpServer() {
    // stop makes listen_after_bind return, so the join below can finish.
    server_.stop();
    thread_.join();
}

RawTcpServer::RawTcpServer(Behaviour behaviour, std::string reply)
    : behaviour_(behaviour), reply_(std::move(reply)) {
    listener_ = listen_on_free_port(port_);
    // For never_accept no thread starts and connections stay in the listener's backlog of 16; the
    // destructor's joinable check covers this case.
    if (behaviour_ != never_accept)
        thread_ = std::thread([this] { serve(); });
}

RawTcpServer::~RawTcpServer() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    // Closed only after the join, so accept never runs on a closed descriptor.
    close(listener_);
}

std::string RawTcpServer::first_request() {
    // The lock pairs with answer, which writes first_request_ from a connection's thread.
    std::lock_guard<std::mutex> lock(mutex_);
    return first_request_;
}

void RawTcpServer::serve() {
    accept_until(listener_, stopping_, [this](int connection) { answer(connection); });
}

void RawTcpServer::answer(int connection) {
    // Let the request arrive first.
    char request[4096];
    // A single recv of at most 4096 bytes: a request that arrives in pieces is kept only as far as
    // the first read. A client that sends nothing for 2 s still gets the behaviour.
    if (readable_within(connection, 2000)) {
        const ssize_t got = recv(connection, request, sizeof request, 0);
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first connection with a non-empty read is recorded; later connections leave it
        // alone.
        if (got > 0 && first_request_.empty())
            first_request_.assign(request, static_cast<std::size_t>(got));
    }
    // Returning leaves the close to accept_until's thread, and that close is what sends the reset.
    if (behaviour_ == reset) { // closing with a zero linger sends a reset
        const linger abort_on_close{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        return;
    }
    if (behaviour_ == silent)
        return hold(connection);
    if (behaviour_ == trickle)
        return trickle_out(connection, reply_);
    // A short or failed send ends the answer; for reply_and_close nothing follows, and the
    // thread's close ends the connection.
    if (send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(reply_.size()))
        return;
    if (behaviour_ == reply_then_trickle)
        trickle_out(connection, "");
    else if (behaviour_ == reply_then_flood)
        flood(connection);
    else if (behaviour_ == reply_and_hold)
        hold(connection);
}

bool RawTcpServer::keep_going(std::chrono::steady_clock::time_point since) const {
    return !stopping_ && std::chrono::steady_clock::now() - since < longest_answer;
}

void RawTcpServer::trickle_out(int connection, const std::string &text) {
    const auto start = std::chrono::steady_clock::now();
    // Past the end of `text` every byte is an 'x', so an empty text sends only 'x's. Example: a
    // 20-byte reply takes about 2 s before the first 'x'.
    for (std::size_t sent = 0; keep_going(start); ++sent) {
        const char byte = sent < text.size() ? text[sent] : 'x';
        // MSG_NOSIGNAL turns a vanished client into a failed send instead of a SIGPIPE, and the
        // failed send ends the trickle.
        if (send(connection, &byte, 1, MSG_NOSIGNAL) != 1)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void RawTcpServer::flood(int connection) {
    const auto start = std::chrono::steady_clock::now();
    const std::string chunk(64 * 1024, 'x');
    while (keep_going(start)) {
        pollfd writable{connection, POLLOUT, 0};
        // Sends a 64 KiB chunk only when poll reports room within 50 ms, so keep_going is checked
        // between waits; a send of 0 or less ends the flood.
        if (poll(&writable, 1, 50) > 0 &&
            send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
            return;
    }
}

void RawTcpServer::hold(int connection) {
    const auto start = std::chrono::steady_clock::now();
    char ignored[4096];
    while (keep_going(start))
        if (readable_within(connection, 50) && recv(connection, ignored, sizeof ignored, 0) <= 0)
            return; // the client went away
}

LocalTlsServer::LocalTlsServer(const std::string &certificate_file, const std::string &key_file,
                               std::string reply)
    : reply_(std::move(reply)) {
    // A client that refuses the certificate has gone when the answer is
    // written; that must not end the test.
    signal(SIGPIPE, SIG_IGN);
    // SIGPIPE stays ignored for the whole process from here on. If SSL_CTX_new fails, the null
    // context is passed to SSL_CTX_free, which accepts it.
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error("the TLS test server cannot load " + certificate_file);
    }
    context_ = context;
    listener_ = listen_on_free_port(port_);
    thread_ = std::thread([this] { serve(); });
}

LocalTlsServer::~LocalTlsServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
    // The context is freed only after the join, since every connection's thread uses it.
    SSL_CTX_free(static_cast<SSL_CTX *>(context_));
}

void LocalTlsServer::serve() {
    accept_until(listener_, stopping_, [this](int connection) {
        // Each connection gets its own SSL object on the shared context, freed below whether or
        // not the handshake succeeded.
        SSL *tls = SSL_new(static_cast<SSL_CTX *>(context_));
        SSL_set_fd(tls, connection);
        // A client that refuses the certificate ends the handshake here.
        if (readable_within(connection, 2000) && SSL_accept(tls) == 1) {
            std::string request;
            char buffer[4096];
            // Reads until the blank line that ends the HTTP headers; SSL_pending covers data
            // already decrypted and buffered, which a poll on the socket cannot see. A body after
            // the headers is not waited for.
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (SSL_pending(tls) > 0 || readable_within(connection, 2000))) {
                const int got = SSL_read(tls, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // The reply goes out however the reading ended; SSL_shutdown sends the close notice
            // without waiting for the client's.
            SSL_write(tls, reply_.data(), static_cast<int>(reply_.size()));
            SSL_shutdown(tls);
        }
        SSL_free(tls);
    });
}

LaggingRelay::LaggingRelay(int target_port, std::chrono::milliseconds delay)
    : target_port_(target_port), delay_(delay) {
    listener_ = listen_on_free_port(port_);
    thread_ = std::thread(
        [this] { accept_until(listener_, stopping_, [this](int client) { relay(client); }); });
}

LaggingRelay::~LaggingRelay() {
    stopping_ = true;
    thread_.join();
    close(listener_);
}

void LaggingRelay::relay(int client) {
    const int target = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(target_port_));
    // If nothing listens at the target, the client's connection is simply closed by accept_until's
    // thread.
    if (connect(target, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(target);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string held; // the target's answer, not passed on yet
    bool target_open = true;
    char buffer[4096];
    // Ends on stop, after sixty seconds, or once the target has closed and everything held has
    // been passed on.
    while (!stopping_ && std::chrono::steady_clock::now() - start < longest_answer &&
           (target_open || !held.empty())) {
        // A zero wait on the client side; the 10 ms wait on the target is what paces the loop.
        if (readable_within(client, 0)) {
            const ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got > 0)
                (void)send(target, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
        }
        if (target_open && readable_within(target, 10)) {
            const ssize_t got = recv(target, buffer, sizeof buffer, 0);
            if (got > 0)
                held.append(buffer, static_cast<std::size_t>(got));
            else
                target_open = false;
        }
        // The delay counts from the start of the connection, not from the answer. Example: with a
        // 500 ms delay, an answer that arrives after 30 ms is held until about 500 ms; data
        // arriving after that goes on at the next pass.
        if (!held.empty() && std::chrono::steady_clock::now() - start >= delay_) {
            (void)send(client, held.data(), held.size(), MSG_NOSIGNAL);
            held.clear();
        }
    }
    // Only the target is closed here; the client's connection is closed by accept_until's thread.
    close(target);
}

int unused_port() {
    int port = 0;
    // Closing the listener leaves the port with nothing on it, so connecting there is refused
    // until another process happens to take it.
    close(listen_on_free_port(port));
    return port;
}

void point_client_at(int port, double time_limit_seconds) {
    // Every setting goes back to its default first, so nothing an earlier test set carries over.
    // Example: 0.25 s becomes 250 ms.
    server_settings = ServerSettings();
    server_settings.port = static_cast<unsigned short>(port);
    server_settings.time_limit =
        std::chrono::milliseconds(static_cast<long>(time_limit_seconds * 1000));
    outbox_path.clear();
    forget_reachability();
}

// captured_ is declared before previous_, so it is built before its buffer is handed to std::cout.
CapturedStdout::CapturedStdout() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}

CapturedStdout::~CapturedStdout() {
    // Restores the buffer that was there before, so nested captures must end in reverse order.
    std::cout.rdbuf(previous_);
}

/*
 * Opens nonblocking TCP connections to the loopback server from chosen source addresses and drives
 * them by hand, with every wait bounded by a deadline polled on the socket. RawConnection keeps
 * bytes read past one response in pending_, so read_response can hand out pipelined answers one at
 * a time and read_until_closed still returns whatever was left over. status_of, body_of and
 * header_of pick apart the raw text those readers return. Prober runs its own thread that opens a
 * fresh connection per request and records answer times, which stop() joins and summarises.
 */
#include "raw_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Negative remainders become 0, since poll treats a negative timeout as waiting forever; an
// expired deadline therefore polls once without blocking.
int milliseconds_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

Clock::time_point after(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A signal interrupting poll restarts it with only the time still left to the same deadline; true
// only when the event came before the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    int ready;
    while ((ready = poll(&entry, 1, milliseconds_left(deadline))) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string source_address(int n, int per_address) {
    int address = n / per_address; // 0, 1, ...: 127.0.1.1, 127.0.1.2, ...
    return "127.0." + std::to_string(1 + address / 250) + "." + std::to_string(1 + address % 250);
}

RawConnection::RawConnection(int port, const std::string &source, int receive_buffer,
                             double connect_seconds) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    int yes = 1;
    // The port is chosen at connect, for this destination: many connections
    // from one source address do not run out of ports.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    // Writability only says the handshake is over; SO_ERROR tells whether it succeeded, since a
    // refused connection also becomes writable, with a nonzero error there.
    if (!wait_for(fd, POLLOUT, after(connect_seconds)) ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

RawConnection::~RawConnection() {
    if (fd_ >= 0)
        close(fd_);
}

RawConnection::RawConnection(RawConnection &&other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
    other.fd_ = -1;
}

// One deadline covers the whole message, so several waits for room together cannot exceed
// `seconds`; a return of 0 or any error other than EAGAIN/EINTR gives false at once, and
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
bool RawConnection::send(const std::string &bytes, double seconds) {
    auto deadline = after(seconds);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_for(fd_, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

std::size_t RawConnection::send_some(const std::string &bytes) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void RawConnection::shutdown_sending() {
    ::shutdown(fd_, SHUT_WR);
}

void RawConnection::reset() {
    // A linger of zero seconds makes close discard unsent data and send a reset; fd_ becomes -1 so
    // the destructor does not close it again and ok() turns false.
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd_);
    fd_ = -1;
}

bool RawConnection::receive(double seconds, std::string &got, bool &closed) {
    got.clear();
    closed = false;
    if (!wait_for(fd_, POLLIN, after(seconds)))
        return false;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        // recv returning 0 is the server's orderly close; other errors such as a reset also count
        // as closed, while EAGAIN or EINTR return false like a timeout.
        closed = n == 0 || (errno != EAGAIN && errno != EINTR);
        return closed;
    }
    got.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string RawConnection::read_response(double seconds, bool to_head) {
    auto deadline = after(seconds);
    for (;;) {
        // Bytes left by an earlier call are checked first, so a pipelined response already held is
        // returned without reading.
        auto header_end = pending_.find("\r\n\r\n");
        if (header_end != std::string::npos) {
            std::string header = lower(pending_.substr(0, header_end));
            auto field = header.find("\r\ncontent-length:");
            // Offset 17 skips "\r\ncontent-length:" and stoul skips the spaces after it; example:
            // a header ending at offset 40 with Content-Length 5 needs 40+4+5 = 49 bytes. A
            // missing field or to_head means no body.
            std::size_t length =
                field == std::string::npos || to_head ? 0 : std::stoul(header.substr(field + 17));
            std::size_t whole = header_end + 4 + length;
            if (pending_.size() >= whole) {
                std::string response = pending_.substr(0, whole);
                pending_.erase(0, whole);
                return response;
            }
        }
        std::string got;
        bool closed = false;
        // Each read waits only for what is left of the overall deadline; a timeout or close before
        // the response is whole returns empty, with the partial bytes still in pending_.
        if (!receive(milliseconds_left(deadline) / 1000.0, got, closed) || closed)
            return "";
        pending_ += got;
    }
}

std::string RawConnection::read_until_closed(double seconds, bool *closed_by_server) {
    auto deadline = after(seconds);
    // Starts from pending_ so bytes read past the last response are not lost; the clear gives the
    // moved-from string a known empty state.
    std::string all = std::move(pending_);
    pending_.clear();
    bool closed = false;
    std::string got;
    while (!closed && receive(milliseconds_left(deadline) / 1000.0, got, closed))
        all += got;
    if (closed_by_server)
        *closed_by_server = closed;
    return all;
}

bool RawConnection::ended_by_server(double seconds) {
    bool closed = false;
    read_until_closed(seconds, &closed);
    return closed;
}

bool RawConnection::ended_without_reading() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    // A failing getsockopt counts as ended, and so does any state but ESTABLISHED, such as
    // CLOSE_WAIT after the server's FIN; nothing received is consumed.
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return true;
    return info.tcpi_state != TCP_ESTABLISHED;
}

int status_of(const std::string &response) {
    if (response.compare(0, 5, "HTTP/") != 0 || response.size() < 12)
        return 0;
    return std::atoi(response.c_str() + 9);
}

std::string body_of(const std::string &response) {
    auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

std::string header_of(const std::string &response, const std::string &name) {
    std::string header = response.substr(0, response.find("\r\n\r\n"));
    auto field = lower(header).find("\r\n" + lower(name) + ":");
    if (field == std::string::npos)
        return "";
    // Skips "\r\n", the name and the colon, then leading spaces; the search ran on lowercased text
    // but the value is cut from the original, keeping its case. Example: "Retry-After" matches
    // "retry-after: 5" and gives "5".
    auto start = header.find_first_not_of(' ', field + 3 + name.size());
    return header.substr(start, header.find("\r\n", start) - start);
}

Prober::Prober(int port, double limit, std::chrono::milliseconds interval)
    : port_(port), limit_(limit), interval_(interval), thread_([this] { probe(); }) {}

Prober::~Prober() {
    stop();
}

void Prober::probe() {
    const std::string request = "GET /games/glorbix/get_scores.php HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
    while (!stopping_) {
        auto start = Clock::now();
        ++asked_;
        RawConnection connection(port_, "127.0.0.1", 0, limit_);
        std::string response;
        if (connection.ok() && connection.send(request, limit_))
            response = connection.read_response(limit_ - seconds_since(start));
        double took = seconds_since(start);
        if (status_of(response) == 200 && body_of(response).rfind("{\"scores\":[", 0) == 0 &&
            took <= limit_)
            times_ms_.push_back(took * 1000);
        std::this_thread::sleep_for(interval_);
    }
}

Prober::Figures Prober::stop() {
    // The thread is joined before times_ms_ is read, so no probe is still appending; a second
    // call, as from the destructor, skips the join and recomputes the same figures.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    Figures figures;
    figures.asked = asked_;
    figures.answered = static_cast<int>(times_ms_.size());
    if (!times_ms_.empty()) {
        std::vector<double> sorted = times_ms_;
        std::sort(sorted.begin(), sorted.end());
        figures.slowest_ms = sorted.back();
        // For an even count the upper middle is taken: times 10, 20, 30, 40 give 30.
        figures.median_ms = sorted[sorted.size() / 2];
    }
    return figures;
}

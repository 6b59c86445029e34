#include "session.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <optional>
#include <type_traits>

#include "answers.h"
#include "framing.h"
#include "request_log.h"

namespace scoreserver {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// What is kept of a client's bytes at most: the request being read and any
// pipelined after it.
constexpr std::size_t buffer_limit = 32 * 1024;
// How long a connection that is being closed may still send: what it sends
// then is read and thrown away, so that closing does not reset the
// connection before the client has read its answer.
constexpr auto linger_time = std::chrono::seconds(1);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
class Session : public Closable, public std::enable_shared_from_this<Session<Stream>> {
  public:
    template <class... StreamArguments>
    Session(ServerParts &parts, const asio::ip::address &peer, std::string peer_key,
            StreamArguments &&...stream_arguments)
        : stream_(std::forward<StreamArguments>(stream_arguments)...), parts_(parts), peer_(peer),
          peer_key_(std::move(peer_key)), buffer_(buffer_limit) {}

    ~Session() override { parts_.connections.release(peer_key_, this); }

    void start() {
        parts_.connections.enlist(this, this->shared_from_this());
        if constexpr (std::is_same<Stream, TlsStream>::value)
            handshake();
        else
            wait_for_request();
    }

    void close_for_stop() override {
        asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->on_stop(); });
    }

  private:
    enum class Phase { handshake, idle, reading, working, writing, lingering, closed };

    beast::tcp_stream &lowest() { return beast::get_lowest_layer(stream_); }
    std::chrono::seconds request_timeout() const {
        return std::chrono::seconds(parts_.settings.request_timeout_seconds);
    }

    void handshake() {
        phase_ = Phase::handshake;
        lowest().expires_after(request_timeout());
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = this->shared_from_this()](error_code ec) {
                                    if (ec)
                                        return self->close();
                                    self->wait_for_request();
                                });
    }

    // The idle time runs until the first byte of the next request; from
    // there the request's own deadline does.
    void wait_for_request() {
        if (stop_requested_ || parts_.stopping)
            return close();
        if (buffer_.size() > 0)
            return read_request(); // pipelined
        phase_ = Phase::idle;
        lowest().expires_after(std::chrono::seconds(parts_.settings.idle_timeout_seconds));
        stream_.async_read_some(buffer_.prepare(4096), [self = this->shared_from_this()](
                                                           error_code ec, std::size_t bytes) {
            self->buffer_.commit(bytes);
            if (ec)
                return self->close();
            self->read_request();
        });
    }

    // Header and body under one deadline, each within its limit.
    void read_request() {
        phase_ = Phase::reading;
        started_ = Clock::now();
        lowest().expires_after(request_timeout());
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(max_header_bytes));
        parser_->body_limit(max_body_bytes);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(error_code ec) {
        if (ec) {
            // A request that timed out or was cut off gets no answer.
            std::optional<Answer> refusal = answer_to_unreadable(ec);
            if (!refusal)
                return close();
            note_request();
            return send(std::move(*refusal));
        }
        note_request();
        answer(parser_->get());
    }

    // What the log and the answer need to know of the request, as far as
    // it was read.
    void note_request() {
        if (!parser_->is_header_done()) {
            method_ = path_ = "-";
            version_ = 11;
            keep_alive_ = false;
            head_ = false;
            return;
        }
        const Request &request = parser_->get();
        method_ = std::string(request.method_string());
        path_ = path_of(request);
        version_ = std::min(request.version(), 11u); // answered as 1.1 at most
        keep_alive_ = request.keep_alive();
        head_ = request.method() == http::verb::head;
    }

    void answer(const Request &request) {
        if (std::optional<Answer> refused = refuse_framing(request))
            return send(std::move(*refused));
        Limits limits = limits_for(request);
        int retry_after = 0;
        if (limits != Limits::none &&
            !parts_.limiter.admit(limit_key(parts_.addresses.client_of(peer_, request)),
                                  limits == Limits::requests_and_submissions, retry_after)) {
            Answer too_many = refusal(429, "too many requests; try again later");
            too_many.headers.push_back({"Retry-After", std::to_string(retry_after)});
            return send(std::move(too_many));
        }
        Work work = decide(request);
        if (work.kind == Work::none)
            return send(std::move(work.answer));
        phase_ = Phase::working;
        lowest().expires_never(); // the database's time is not the client's
        // The database work has the request timeout from here, queue included.
        Clock::time_point deadline = Clock::now() + request_timeout();
        if (work.kind == Work::board)
            return parts_.board_reads.read(
                deadline, [self = this->shared_from_this()](const Answer &board) {
                    asio::post(self->stream_.get_executor(), [self, board] { self->send(board); });
                });
        if (work.kind == Work::submit)
            return parts_.hall.submit(
                std::move(work.entry), deadline,
                [self = this->shared_from_this()](Outcome outcome, const std::string &error) {
                    asio::post(self->stream_.get_executor(),
                               [self, answer = submission_answer(outcome, error)]() mutable {
                                   self->send(std::move(answer));
                               });
                });
        if (work.kind == Work::health) // never behind the database workers' queue
            return parts_.health_checks.check([self = this->shared_from_this()](const Answer &a) {
                asio::post(self->stream_.get_executor(), [self, a] { self->send(a); });
            });
        asio::post(parts_.db_workers, [self = this->shared_from_this(), work = std::move(work),
                                       deadline] {
            Answer answer = self->carry_out_safely(work, deadline);
            asio::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
                self->send(std::move(answer));
            });
        });
    }

    // On a database worker.
    Answer carry_out_safely(const Work &work, Clock::time_point deadline) {
        try {
            return carry_out(parts_.hall, work, deadline);
        } catch (const std::exception &e) {
            log_line(std::string("answering a request failed: ") + e.what());
            return refusal(500, "internal error");
        }
    }

    void send(Answer answer) {
        if (phase_ == Phase::closed)
            return;
        close_after_ = answer.close || !keep_alive_ || stop_requested_ || parts_.stopping;
        status_ = answer.status;
        response_.emplace(static_cast<http::status>(answer.status), version_);
        response_->set(http::field::content_type, answer.content_type);
        for (const auto &header : answer.headers)
            response_->set(header.first, header.second);
        response_->content_length(answer.body.size());
        if (!head_)
            response_->body() = std::move(answer.body);
        response_->keep_alive(!close_after_);
        phase_ = Phase::writing;
        lowest().expires_after(request_timeout());
        http::async_write(stream_, *response_,
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                              self->on_written(ec);
                          });
    }

    void on_written(error_code ec) {
        double milliseconds =
            std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
        log_line(request_line(method_, path_, status_, milliseconds));
        response_.reset();
        if (ec)
            return close();
        if (close_after_)
            return linger();
        wait_for_request();
    }

    void linger() {
        phase_ = Phase::lingering;
        error_code ignored;
        lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        lowest().expires_after(linger_time);
        buffer_.clear();
        drain();
    }

    void drain() {
        lowest().async_read_some(buffer_.prepare(4096),
                                 [self = this->shared_from_this()](error_code ec, std::size_t) {
                                     if (ec)
                                         return self->close();
                                     self->drain();
                                 });
    }

    void close() {
        phase_ = Phase::closed;
        lowest().close();
    }

    // Requests already read are answered; the rest is closed now.
    void on_stop() {
        stop_requested_ = true;
        if (phase_ != Phase::working && phase_ != Phase::writing)
            close();
    }

    Stream stream_;
    ServerParts &parts_;
    const asio::ip::address peer_;
    const std::string peer_key_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    Phase phase_ = Phase::idle;
    bool stop_requested_ = false;
    bool close_after_ = false;
    // Of the request being answered.
    Clock::time_point started_;
    std::string method_, path_;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool head_ = false;
    int status_ = 0;
};

} // namespace

void serve_plain(asio::ip::tcp::socket socket, ServerParts &parts, const asio::ip::address &peer,
                 const std::string &peer_key) {
    std::make_shared<Session<PlainStream>>(parts, peer, peer_key, std::move(socket))->start();
}

void serve_tls(asio::ip::tcp::socket socket, asio::ssl::context &tls, ServerParts &parts,
               const asio::ip::address &peer, const std::string &peer_key) {
    std::make_shared<Session<TlsStream>>(parts, peer, peer_key, std::move(socket), tls)->start();
}

} // namespace scoreserver

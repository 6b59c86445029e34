#include "session.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <optional>
#include <type_traits>

#include "answers.h"
#include "board_page.h"
#include "framing.h"
#include "http_date.h"
#include "metrics.h"
#include "request_log.h"
#include "tickets.h"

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
        if constexpr (std::is_same<Stream, PlainStream>::value) {
            error_code failed; // then every answer goes through the event loop
            lowest().socket().non_blocking(true, failed);
            write_at_once_ = !failed;
        }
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
        if (buffer_.size() > 0) {
            // Pipelined: read after a round through the event loop, since
            // this may run within the answer to the request before.
            phase_ = Phase::idle;
            return asio::post(stream_.get_executor(),
                              [self = this->shared_from_this()] { self->read_request(); });
        }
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
        if (phase_ == Phase::closed)
            return;
        phase_ = Phase::reading;
        started_ = Clock::now();
        if_none_match_.clear();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(max_header_bytes));
        parser_->body_limit(max_verified_body_bytes); // decide() holds others to max_body_bytes
        parser_->eager(true);
        error_code ec;
        if (parse_buffered(ec))
            return on_read(ec); // it came whole with the bytes read so far
        lowest().expires_after(request_timeout());
        http::async_read(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
    }

    // Gives the parser what the buffer holds; true when that ends the
    // request (or shows it cannot be read), false when more must be read.
    bool parse_buffered(error_code &ec) {
        while (buffer_.size() > 0 && !parser_->is_done()) {
            std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_more) {
                ec = {};
                return false;
            }
            if (ec)
                return true;
        }
        return parser_->is_done();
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
        client_ = asio::ip::address(); // the peer's, unless the header names another
        submission_id_.clear();
        entry_id_.clear();
        if (!parser_->is_header_done()) {
            method_ = path_ = "-";
            version_ = 11;
            keep_alive_ = false;
            head_ = false;
            return;
        }
        const Request &request = parser_->get();
        client_ = parts_.addresses.client_of(peer_, request);
        method_.assign(request.method_string()); // into the strings kept from the last request
        path_.assign(path_of(request));
        version_ = std::min(request.version(), 11u); // answered as 1.1 at most
        keep_alive_ = request.keep_alive();
        head_ = request.method() == http::verb::head;
    }

    void answer(const Request &request) {
        if (std::optional<Answer> refused = refuse_framing(request))
            return send(std::move(*refused));
        Limits limits = limits_for(request);
        int retry_after = 0;
        bool submission = limits == Limits::requests_and_submissions;
        bool round = limits == Limits::requests_and_rounds; // tickets have a bucket of their own
        if ((limits != Limits::none && parts_.limiter.limits(submission) &&
             !parts_.limiter.admit(client_key(request), submission, retry_after)) ||
            (round && parts_.round_limiter.limits(false) &&
             !parts_.round_limiter.admit(client_key(request), false, retry_after))) {
            metrics::count_refusal(metrics::Refusal::rate_limit);
            Answer too_many = refusal(429, "too many requests; try again later");
            too_many.headers.push_back({"Retry-After", std::to_string(retry_after)});
            return send(std::move(too_many));
        }
        Work work = decide(request, parts_.settings.verified_only);
        if (work.kind == Work::none)
            return send(std::move(work.answer));
        if ((work.kind == Work::submit || work.kind == Work::verify) &&
            parts_.denylist.refuses(work.entry.name))
            return send(refused_score("name refused"));
        if (work.kind == Work::submit || work.kind == Work::verify)
            take_entry(work.entry);
        if (work.kind == Work::board) {
            if_none_match_ = std::string(request[http::field::if_none_match]);
            // A fresh board is answered on this thread, straight away.
            std::shared_ptr<const BoardPage> page =
                parts_.board_reads.fresh_page(work.query.period);
            metrics::count_board_cache(page != nullptr);
            if (page)
                return send_page(std::move(page));
        }
        phase_ = Phase::working;
        lowest().expires_never(); // the database's time is not the client's
        // The database work has the request timeout from here, queue included.
        Clock::time_point arrived = Clock::now();
        if (work.kind == Work::submit || work.kind == Work::verify || work.kind == Work::new_round)
            return screen(std::move(work), arrived);
        proceed(std::move(work), arrived);
    }

    // The entry as the server stores it: its public id drawn now, so that
    // the log can name it, and the client's address when addresses are kept.
    void take_entry(Entry &entry) {
        entry.public_id = draw_public_id();
        if (parts_.settings.keep_address_days > 0)
            entry.address = client_.to_string();
        submission_id_ = entry.id.empty() ? "-" : entry.id;
        entry_id_ = "-";
    }

    // Submissions and tickets of a banned name or address get 403; the ban
    // list is read again on a database worker once it is older than the
    // board cache time.
    void screen(Work work, Clock::time_point arrived) {
        if (std::shared_ptr<const BanList> bans = parts_.hall.fresh_bans())
            return screened(std::move(work), arrived, Outcome::ok, *bans);
        asio::post(parts_.db_workers, [self = this->shared_from_this(), work = std::move(work),
                                       arrived]() mutable {
            std::shared_ptr<const BanList> bans;
            Outcome outcome = Outcome::failed;
            try {
                outcome = self->parts_.hall.read_bans(arrived + self->request_timeout(), bans);
            } catch (const std::exception &) {
            }
            asio::post(self->stream_.get_executor(), [self, work = std::move(work), arrived,
                                                      outcome, bans]() mutable {
                self->screened(std::move(work), arrived, outcome, bans ? *bans : BanList());
            });
        });
    }

    void screened(Work work, Clock::time_point arrived, Outcome read, const BanList &bans) {
        if (read != Outcome::ok)
            return send(failure_answer(read));
        bool name_banned = work.kind != Work::new_round && bans.bans_name(work.entry.name);
        if (name_banned || bans.bans_address(client_)) {
            metrics::count_refusal(metrics::Refusal::ban);
            Answer banned = refusal(403, "banned");
            banned.note = std::string("glorbix-server: refused a banned ") +
                          (name_banned ? "name" : "address") + " from " + client_.to_string();
            return send(std::move(banned));
        }
        proceed(std::move(work), arrived);
    }

    // The database work of a request, from the connection's thread.
    void proceed(Work work, Clock::time_point arrived) {
        Clock::time_point deadline = arrived + request_timeout();
        if (work.kind == Work::verify) // re-played first, and stored once it holds
            return parts_.round_checks.check(
                std::move(work), arrived, deadline,
                [self = this->shared_from_this(), deadline](Work checked) {
                    if (checked.kind == Work::submit) // straight into the line for a commit
                        return self->submit(std::move(checked.entry), deadline);
                    asio::post(self->stream_.get_executor(),
                               [self, answer = std::move(checked.answer)]() mutable {
                                   self->send(std::move(answer));
                               });
                });
        if (work.kind == Work::board)
            return parts_.board_reads.read(
                work.query.period, deadline,
                [self = this->shared_from_this()](const BoardReads::Result &read) {
                    asio::post(self->stream_.get_executor(), [self, read] {
                        if (read.page)
                            self->send_page(read.page);
                        else
                            self->send(read.failure);
                    });
                });
        if (work.kind == Work::submit)
            return submit(std::move(work.entry), deadline);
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

    // Puts the entry in line for a commit; the answer comes back to this
    // connection's thread. Safe from any thread.
    void submit(Entry entry, Clock::time_point deadline) {
        std::string public_id = entry.public_id;
        parts_.hall.submit(std::move(entry), deadline,
                           [self = this->shared_from_this(), public_id = std::move(public_id)](
                               Outcome outcome, const std::string &error) {
                               bool stored = outcome == Outcome::ok && error.empty();
                               asio::post(self->stream_.get_executor(),
                                          [self, stored, public_id,
                                           answer = submission_answer(outcome, error)]() mutable {
                                              if (stored)
                                                  self->entry_id_ = public_id;
                                              self->send(std::move(answer));
                                          });
                           });
    }

    std::string client_key(const Request &request) const {
        return limit_key(parts_.addresses.client_of(peer_, request));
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
        if (!answer.note.empty())
            log_line(answer.note);
        if (phase_ == Phase::closed)
            return;
        close_after_ = answer.close || !keep_alive_ || stop_requested_ || parts_.stopping;
        status_ = answer.status;
        response_.emplace(static_cast<http::status>(answer.status), version_);
        response_->set(http::field::date, date_value(*date_field()));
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

    // The board's page, shared with every other connection, is written as
    // it is, with this answer's status line and fields beside it.
    void send_page(std::shared_ptr<const BoardPage> page) {
        if (phase_ == Phase::closed)
            return;
        close_after_ = !keep_alive_ || stop_requested_ || parts_.stopping;
        bool unchanged = !if_none_match_.empty() && names_etag(if_none_match_, page->etag);
        status_ = unchanged ? 304 : 200;
        page_ = std::move(page);
        date_ = date_field();
        phase_ = Phase::writing;
        PageAnswer answer = page_answer(*page_, *date_, version_, close_after_, head_, unchanged);
        if (write_at_once_) {
            // An answer usually fits in the socket's buffer: then it is
            // written here and now, without a round through the event loop.
            error_code ec;
            std::size_t written = lowest().socket().write_some(answer, ec);
            if (ec && ec != asio::error::would_block)
                return on_written(ec);
            if (!ec && written == asio::buffer_size(answer))
                return on_written(ec);
            beast::buffers_suffix<PageAnswer> rest(answer);
            rest.consume(written);
            return write_rest(rest);
        }
        write_rest(answer);
    }

    template <class Buffers> void write_rest(const Buffers &buffers) {
        lowest().expires_after(request_timeout());
        asio::async_write(stream_, buffers,
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                              self->on_written(ec);
                          });
    }

    void on_written(error_code ec) {
        double milliseconds =
            std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
        metrics::count_request(metrics::endpoint_of(path_), status_, milliseconds / 1000);
        thread_local std::string line; // keeps its room from one request to the next
        line.clear();
        append_request_line(line, method_, path_, status_, milliseconds);
        append_request_origin(line, client_.is_unspecified() ? plain(peer_) : client_,
                              submission_id_, entry_id_);
        log_request(line);
        response_.reset();
        page_.reset();
        date_.reset();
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
    // Held while a board answer is written from them.
    std::shared_ptr<const BoardPage> page_;
    std::shared_ptr<const std::string> date_;
    Phase phase_ = Phase::idle;
    bool stop_requested_ = false;
    bool close_after_ = false;
    bool write_at_once_ = false; // a plain socket in non-blocking mode
    // Of the request being answered.
    Clock::time_point started_;
    std::string method_, path_;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool head_ = false;
    std::string if_none_match_; // of a get_scores request
    asio::ip::address client_;  // after a trusted proxy; unspecified: the peer
    std::string submission_id_; // of a submission: its id, "-" for none
    std::string entry_id_;      // of a submission: the entry it stored, "-" for none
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

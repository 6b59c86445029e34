#include "http_handlers.h"

#include "request_log.h"
#include "validation.h"

namespace scoreserver {

namespace {

using httplib::Request;
using httplib::Response;

void refuse(Response &res, int status, const std::string &reason) {
    res.status = status;
    res.set_content(reason + "\n", "text/plain");
}

void is_highscore(const HallOfFame &hall, const Request &req, Response &res) {
    FormFields form;
    std::string reason;
    int score = 0;
    if (!parse_form(req.body, {"score"}, form, reason) ||
        !parse_score(form["score"], score, reason))
        return refuse(res, 400, reason);
    res.set_content(hall.qualifies(score) ? "true" : "false", "text/plain");
}

void send_score(HallOfFame &hall, const Request &req, Response &res) {
    FormFields form;
    std::string reason;
    int score = 0;
    if (!parse_form(req.body, {"name", "score"}, form, reason) ||
        !check_name(form["name"], reason) || !parse_score(form["score"], score, reason))
        return refuse(res, 400, reason);
    std::string error;
    if (!hall.submit({form["name"], score}, error)) {
        log_line("storing a score failed: " + error);
        return refuse(res, 500, "the score could not be stored");
    }
    res.set_content("stored\n", "text/plain");
}

void get_scores(const HallOfFame &hall, Response &res) {
    auto document = hall.document();
    res.set_content(*document, "application/json");
}

void wrong_method(const char *allowed, Response &res) {
    res.set_header("Allow", allowed);
    refuse(res, 405, std::string("method not allowed; use ") + allowed);
}

// Every request that gets this far (body read and within the limit) is
// answered here.
void route(HallOfFame &hall, const Request &req, Response &res) {
    bool post = req.method == "POST";
    bool get = req.method == "GET" || req.method == "HEAD";
    if (req.path == is_highscore_path)
        post ? is_highscore(hall, req, res) : wrong_method("POST", res);
    else if (req.path == send_score_path)
        post ? send_score(hall, req, res) : wrong_method("POST", res);
    else if (req.path == get_scores_path)
        get ? get_scores(hall, res) : wrong_method("GET, HEAD", res);
    else
        refuse(res, 404, "not found");
}

// A request that announces no body has nothing left to read, so it can be
// answered before httplib would wait for one (it does for PUT or DELETE).
bool announces_body(const Request &req) {
    return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

// The one-line body of a refusal that httplib makes itself.
std::string reason_for(int status) {
    switch (status) {
    case 400:
        return "malformed request";
    case 413:
        return "request body larger than " + std::to_string(max_body_bytes) + " bytes";
    case 414:
        return "request line too long";
    default:
        return "request failed";
    }
}

} // namespace

void configure_http(httplib::Server &http, HallOfFame &hall, const Settings &settings,
                    socket_t &listening_socket) {
    int threads = settings.threads;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http.set_read_timeout(settings.read_timeout_seconds);
    http.set_write_timeout(settings.write_timeout_seconds);
    http.set_payload_max_length(max_body_bytes);
    http.set_tcp_nodelay(true); // small answers go out at once
    http.set_keep_alive_max_count(100);
    // A connection holds a worker thread while it waits for its next request,
    // so an idle one is let go soon: otherwise a few silent connections
    // would keep every worker busy and the board from everyone else.
    http.set_keep_alive_timeout(1);
    // SO_REUSEADDR only: httplib would also set SO_REUSEPORT, which lets a
    // second server bind the same port and take half of the requests.
    // Only the listening socket passes here: the last one is the one bound.
    http.set_socket_options([&listening_socket](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening_socket = sock;
    });

    auto answer = [&hall](const Request &req, Response &res) { route(hall, req, res); };
    const char *any_path = ".*";
    http.Get(any_path, answer); // and HEAD
    http.Post(any_path, answer);
    http.Put(any_path, answer);
    http.Patch(any_path, answer);
    http.Delete(any_path, answer);
    http.Options(any_path, answer);
    http.set_pre_routing_handler([&hall](const Request &req, Response &res) {
        start_request_clock();
        // TRACE and CONNECT have no route in httplib: they are answered here too.
        bool routed = req.method == "GET" || req.method == "HEAD" || req.method == "POST" ||
                      req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE" ||
                      req.method == "OPTIONS";
        if (routed && announces_body(req))
            return httplib::Server::HandlerResponse::Unhandled; // read the body first
        route(hall, req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    http.set_error_handler([](const Request &, Response &res) {
        if (res.body.empty())
            res.set_content(reason_for(res.status) + "\n", "text/plain");
    });
    http.set_exception_handler([](const Request &, Response &res, std::exception_ptr) {
        refuse(res, 500, "internal error");
    });
    http.set_logger([](const Request &req, const Response &res) {
        log_line(request_line(req.method, req.path, res.status));
    });
}

} // namespace scoreserver

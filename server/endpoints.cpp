#include "endpoints.h"

#include "validation.h"

namespace scoreserver {

namespace {

namespace http = boost::beast::http;
using protocol::id_field;
using protocol::name_field;
using protocol::score_field;

Answer wrong_method(const char *allowed) {
    Answer answer = refusal(405, std::string("method not allowed; use ") + allowed);
    answer.headers.push_back({"Allow", allowed});
    return answer;
}

Work refused(Answer answer) {
    Work work;
    work.answer = std::move(answer);
    return work;
}

Work is_highscore(const Request &request) {
    FormFields form;
    std::string reason;
    Work work;
    if (!parse_form(request.body(), {score_field}, {}, form, reason) ||
        !parse_score(form[score_field], work.score, reason))
        return refused(refusal(400, reason));
    work.kind = Work::qualifies;
    return work;
}

Work send_score(const Request &request) {
    FormFields form;
    std::string reason;
    int score = 0;
    if (!parse_form(request.body(), {name_field, score_field}, {id_field}, form, reason) ||
        !check_name(form[name_field], reason) || !parse_score(form[score_field], score, reason) ||
        (form.count(id_field) && !check_id(form[id_field], reason)))
        return refused(refusal(400, reason));
    Work work;
    work.kind = Work::submit;
    work.entry = {form[name_field], score, form.count(id_field) ? form[id_field] : ""};
    return work;
}

Work simple(Work::Kind kind) {
    Work work;
    work.kind = kind;
    return work;
}

} // namespace

Answer refusal(int status, const std::string &reason) {
    Answer answer;
    answer.status = status;
    answer.body = reason + "\n";
    return answer;
}

std::string_view path_of(const Request &request) {
    std::string_view target = request.target();
    return target.substr(0, target.find('?'));
}

Limits limits_for(const Request &request) {
    std::string_view path = path_of(request);
    if (path == health_path)
        return Limits::none;
    if (path == send_score_path && request.method() == http::verb::post)
        return Limits::requests_and_submissions;
    return Limits::requests;
}

Work decide(const Request &request) {
    std::string_view path = path_of(request);
    bool post = request.method() == http::verb::post;
    bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    if (path == is_highscore_path)
        return post ? is_highscore(request) : refused(wrong_method("POST"));
    if (path == send_score_path)
        return post ? send_score(request) : refused(wrong_method("POST"));
    if (path == get_scores_path)
        return get ? simple(Work::board) : refused(wrong_method("GET, HEAD"));
    if (path == health_path)
        return get ? simple(Work::health) : refused(wrong_method("GET, HEAD"));
    return refused(refusal(404, "not found"));
}

} // namespace scoreserver

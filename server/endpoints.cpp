/*
 * Turns a request that was read whole into a Work saying what the Hall of Fame must do, or into a
 * refusal carried in the Work's answer with its kind left at none. decide first applies the body
 * limit, then picks a handler by path and method. Each handler parses the body or query as a form
 * and checks its fields, and returns refused(...) at the first failure. path_of and limits_for
 * classify a request by its path with the query cut off.
 */
#include "endpoints.h"

#include "metrics.h"
#include "validation.h"

namespace scoreserver {

namespace {

namespace http = boost::beast::http;
using protocol::id_field;
using protocol::log_field;
using protocol::name_field;
using protocol::round_field;
using protocol::score_field;

// Read whole, since a verified round's body may be longer, but answered as
// one the reading gave up on: the connection closes after it.
Answer too_large() {
    // The reason names max_body_bytes, so it reads "request body larger than 1024 bytes".
    Answer answer =
        refusal(413, "request body larger than " + std::to_string(max_body_bytes) + " bytes");
    answer.close = true;
    return answer;
}

// The Allow header repeats the methods named in the reason, for example "GET, HEAD".
Answer wrong_method(const char *allowed) {
    Answer answer = refusal(405, std::string("method not allowed; use ") + allowed);
    answer.headers.push_back({"Allow", allowed});
    return answer;
}

// The kind stays none, so the caller sends `answer` as it stands.
Work refused(Answer answer) {
    Work work;
    work.answer = std::move(answer);
    return work;
}

// Only the score field is taken and none is optional; the parsed score goes to work.score. A
// missing or unparsable score gets 400 with the parser's reason.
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

// A submission with a round and its log is checked by re-playing it; one
// without them is stored unverified, unless only verified ones are taken.
Work send_score(const Request &request, bool verified_only) {
    FormFields form;
    std::string reason;
    int score = 0;
    // If parsing fails, `read` is false and the submission counts as unverified, so the size limit
    // below still applies to it.
    bool read = parse_form(request.body(), {name_field, score_field},
                           {id_field, round_field, log_field}, form, reason);
    const bool verified = read && form.count(round_field) && form.count(log_field);
    // decide lets every POST to send_score past the general limit, so the unverified ones are held
    // to max_body_bytes here, even when their form parsed.
    if (!verified && request.body().size() > max_body_bytes)
        return refused(too_large());
    // An id may be left out; if one is sent, it must pass check_id.
    if (!read || !check_name(form[name_field], reason) ||
        !parse_score(form[score_field], score, reason) ||
        (form.count(id_field) && !check_id(form[id_field], reason)))
        return refused(refusal(400, reason));
    // Exactly one of the two fields gives 400; with neither, the submission is simply unverified.
    if (form.count(round_field) != form.count(log_field))
        return refused(refusal(400, "round and log go together"));
    // This refusal comes only after the form proved good, so a malformed body gets 400 rather than
    // 422.
    if (!verified && verified_only)
        return refused(refused_score("unverified"));
    Work work;
    work.kind = verified ? Work::verify : Work::submit;
    // With no id sent, the entry's id is empty.
    work.entry = {form[name_field], score, form.count(id_field) ? form[id_field] : ""};
    if (!verified)
        return work;
    // A round that is no ticket's cannot be one the server issued.
    if (!check_id(form[round_field], reason))
        return refused(refused_score("ticket unknown"));
    // A log that does not decode is a refused score (422, counted), not a malformed request.
    if (!protocol::read_round_log_text(form[log_field], work.log, reason))
        return refused(refused_score(reason));
    // The entry keeps the log as sent; the decoded form stays in work.log for re-playing.
    work.entry.round = form[round_field];
    work.entry.log = form[log_field];
    return work;
}

// The entry's public id from the query (?id=...); none that could be one is
// not found.
Work replay(const Request &request) {
    // Any failure gives 404, not 400: a missing '?', a query that does not parse, or an id failing
    // check_public_id.
    auto target = request.target();
    auto query = target.find('?');
    FormFields form;
    std::string reason;
    if (query == target.npos ||
        !parse_form(std::string(target.substr(query + 1)), {"id"}, {}, form, reason) ||
        !check_public_id(form["id"]))
        return refused(refusal(404, "no verified entry with this id"));
    Work work;
    work.kind = Work::replay;
    work.public_id = form["id"];
    return work;
}

// The board of a period, or a page of it, from the target's query.
Work get_scores(const Request &request) {
    Work work;
    std::string reason;
    if (!parse_board_query(query_of(request.target()), work.query, reason))
        return refused(refusal(400, reason));
    // The query's `paged` flag alone chooses between a page of the ranking and the whole board.
    work.kind = work.query.paged ? Work::page : Work::board;
    return work;
}

// Work for the endpoints that carry no input.
Work simple(Work::Kind kind) {
    Work work;
    work.kind = kind;
    return work;
}

} // namespace

// Status and reason as given; the content type keeps Answer's default, text/plain.
Answer refusal(int status, const std::string &reason) {
    Answer answer;
    answer.status = status;
    answer.body = reason + "\n";
    return answer;
}

// Counts the refusal, under the class metrics::refusal_of gives its reason, before building the
// 422.
Answer refused_score(const std::string &reason) {
    metrics::count_refusal(metrics::refusal_of(reason));
    Answer answer = refusal(422, reason);
    answer.note = "glorbix-server: refused a score: " + reason;
    return answer;
}

// find returns npos when there is no '?', and substr(0, npos) keeps the whole target: "/x?id=1"
// gives "/x", "/x" stays "/x".
std::string_view path_of(const Request &request) {
    std::string_view target = request.target();
    return target.substr(0, target.find('?'));
}

// Only a POST adds the submission or round limit; a GET to send_score counts as a plain request
// (and gets 405 from decide). /healthz counts against nothing, whatever its method.
Limits limits_for(const Request &request) {
    std::string_view path = path_of(request);
    if (path == health_path)
        return Limits::none;
    if (path == send_score_path && request.method() == http::verb::post)
        return Limits::requests_and_submissions;
    if (path == new_round_path && request.method() == http::verb::post)
        return Limits::requests_and_rounds;
    return Limits::requests;
}

// HEAD is handled as GET. The size check runs before routing, so an oversized body gets 413 even
// on an unknown path. Only a path with no match gets 404.
Work decide(const Request &request, bool verified_only) {
    std::string_view path = path_of(request);
    bool post = request.method() == http::verb::post;
    bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    // Only a verified round's submission may be longer (send_score checks it).
    if (request.body().size() > max_body_bytes && !(post && path == send_score_path))
        return refused(too_large());
    if (path == is_highscore_path)
        return post ? is_highscore(request) : refused(wrong_method("POST"));
    if (path == send_score_path)
        return post ? send_score(request, verified_only) : refused(wrong_method("POST"));
    if (path == new_round_path)
        return post ? simple(Work::new_round) : refused(wrong_method("POST"));
    if (path == replay_path)
        return get ? replay(request) : refused(wrong_method("GET, HEAD"));
    if (path == get_scores_path)
        return get ? get_scores(request) : refused(wrong_method("GET, HEAD"));
    if (path == health_path)
        return get ? simple(Work::health) : refused(wrong_method("GET, HEAD"));
    return refused(refusal(404, "not found"));
}

} // namespace scoreserver

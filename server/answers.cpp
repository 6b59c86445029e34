/*
 * Turns the Work a request was parsed into an HTTP Answer by calling HallOfFame and mapping each
 * Outcome to a status. Outcomes that have a meaning of their own (a conflict, a refused ticket, a
 * missing id) are handled where they arise. Any other outcome but ok goes through failure_answer,
 * which gives 503 with Retry-After for unavailable and 500 otherwise. carry_out first checks the
 * deadline, then dispatches on the kind of work.
 */
#include "answers.h"

#include "board_pages.h"
#include "request_log.h"
#include "scores_json.h"

namespace scoreserver {

namespace {

// Seconds a client is asked to wait when the database cannot be reached.
const char *const retry_after_unavailable = "5";

// Only the body is set, so the content type stays whatever Answer holds by default.
Answer text(const std::string &body) {
    Answer answer;
    answer.body = body;
    return answer;
}

Answer json(std::string document) {
    Answer answer;
    answer.content_type = "application/json";
    answer.body = std::move(document);
    return answer;
}

// An answer for each outcome but ok.
bool went_wrong(Outcome outcome, Answer &answer) {
    if (outcome != Outcome::ok)
        answer = failure_answer(outcome);
    return outcome != Outcome::ok;
}

// What /healthz says: only what the operator must act on is told in full;
// the rest may name hosts of the network.
Answer health(HallOfFame &hall) {
    std::string error;
    Outcome outcome = hall.health(error);
    if (outcome == Outcome::ok)
        return text("ok\n");
    // hall.health's error text reaches the body only when the outcome is failed; every other
    // outcome gets a fixed sentence.
    return refusal(503,
                   outcome == Outcome::failed ? error : "the database cannot take a write now");
}

} // namespace

Answer unavailable() {
    Answer answer = refusal(503, "the Hall of Fame is unavailable; try again later");
    answer.headers.push_back({"Retry-After", retry_after_unavailable});
    return answer;
}

// Every outcome but unavailable, conflict and refused included, becomes 500, so a caller that
// means something by those must test for them before calling this.
Answer failure_answer(Outcome outcome) {
    if (outcome == Outcome::unavailable)
        return unavailable();
    return refusal(500, "the Hall of Fame could not answer");
}

Answer submission_answer(Outcome outcome, const std::string &error) {
    // Failed, conflict and refused are tested before went_wrong, because failure_answer would turn
    // each of them into a bare 500. Unavailable falls through to went_wrong and gives 503.
    if (outcome == Outcome::failed) {
        log_line("storing a score failed: " + error);
        return refusal(500, "the score could not be stored");
    }
    if (outcome == Outcome::conflict)
        return refusal(409, "this id was sent before with another name or score");
    if (outcome == Outcome::refused) // a verified round whose ticket was used meanwhile
        return refused_score(error);
    Answer answer;
    if (went_wrong(outcome, answer))
        return answer;
    return text("stored\n");
}

Answer carry_out(HallOfFame &hall, const Work &work, Clock::time_point deadline) {
    // Work that waited in line past its deadline is not started.
    if (work.kind != Work::none && Clock::now() >= deadline)
        return unavailable();
    Answer answer;
    switch (work.kind) {
    case Work::none:
        return work.answer;
    case Work::qualifies: {
        bool qualifies = false;
        if (went_wrong(hall.qualifies(work.score, deadline, qualifies), answer))
            return answer;
        return text(qualifies ? "true" : "false");
    }
    case Work::submit: {
        std::string error;
        Outcome outcome = hall.submit(work.entry, deadline, error);
        return submission_answer(outcome, error);
    }
    case Work::board: {
        std::shared_ptr<const HallOfFame::Board> board;
        if (went_wrong(hall.board(work.query.period, deadline, board), answer))
            return answer;
        return json(*board->document);
    }
    case Work::page: {
        PageRead page;
        std::string error;
        // hall.size() is the page length that read_page uses when the query gives no limit.
        if (went_wrong(read_page(hall, work.query, hall.size(), deadline, page, error), answer))
            return answer;
        if (!page.found)
            return refusal(404, "no entry with this id on this board");
        return json(page_document(page.offset, page.entries, anonymous_name));
    }
    case Work::new_round: {
        Ticket ticket;
        std::string error;
        Outcome outcome = hall.new_ticket(deadline, ticket, error);
        // Only failed is logged; an unavailable outcome still becomes 503 without a log line.
        if (outcome == Outcome::failed)
            log_line("storing a round ticket failed: " + error);
        if (went_wrong(outcome, answer))
            return answer;
        return json(ticket_document(ticket));
    }
    case Work::replay: {
        bool found = false;
        StoredRound round;
        std::string error;
        if (went_wrong(hall.stored_round(work.public_id, deadline, found, round, error), answer))
            return answer;
        if (!found)
            return refusal(404, "no verified entry with this id");
        return json(round_document(round));
    }
    case Work::verify: // checked before (RoundChecks), never carried out as it is
        break;
    case Work::health:
        return health(hall);
    }
    // Reached by verify, and by any kind value that no case names.
    return refusal(500, "internal error");
}

} // namespace scoreserver

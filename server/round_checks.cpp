#include "round_checks.h"

#include <boost/asio/post.hpp>

#include "answers.h"
#include "metrics.h"
#include "replay.h"
#include "request_log.h"

namespace scoreserver {

namespace {

// A round takes its frames at 45 a second; a submission may come this much
// sooner after its ticket than that (the game asks for the ticket a little
// before the round starts, and clocks differ).
constexpr long long frames_per_second = 45;
constexpr long long real_time_slack_ms = 2000;

Work answered(Answer answer) {
    Work work;
    work.answer = std::move(answer);
    return work;
}

Answer stored_again() {
    Answer answer;
    answer.body = "stored\n";
    return answer;
}

Answer failure(Outcome outcome, const std::string &error) {
    if (outcome == Outcome::unavailable)
        return unavailable();
    log_line("glorbix-server: looking up a round's ticket failed: " + error);
    return refusal(500, "the Hall of Fame could not answer");
}

} // namespace

std::string round_refusal(const TicketState &ticket, long long age_ms, int ticket_lifetime_seconds,
                          const protocol::RoundLog &log, int score) {
    if (ticket.kind == TicketState::unknown)
        return "ticket unknown";
    if (ticket.kind == TicketState::used)
        return "ticket used";
    if (age_ms > ticket_lifetime_seconds * 1000LL)
        return "ticket expired";
    if (age_ms < log.frames * 1000LL / frames_per_second - real_time_slack_ms)
        return "faster than real time";
    Clock::time_point started = Clock::now();
    ReplayOutcome outcome = replay_round(ticket.ticket.seed, log, ticket.ticket.rules);
    metrics::observe_replay(std::chrono::duration<double>(Clock::now() - started).count());
    if (outcome.ending != ReplayOutcome::hit_on_last_frame)
        return refusal_reason(outcome.ending);
    if (outcome.score != score)
        return "score differs";
    return "";
}

void RoundChecks::check(Work verify, Clock::time_point arrived, Clock::time_point deadline,
                        Done done) {
    boost::asio::post(replays_, [this, verify = std::move(verify), arrived, deadline,
                                 done = std::move(done)]() mutable {
        look_up_ticket(verify, arrived, deadline, done);
    });
}

void RoundChecks::stop() {
    replays_.stop();
    replays_.join();
}

// On a thread of the checks: a short read, on a connection of the store's
// pool (the database workers mostly wait for commits, holding none).
void RoundChecks::look_up_ticket(Work &verify, Clock::time_point arrived,
                                 Clock::time_point deadline, Done &done) {
    if (Clock::now() >= deadline)
        return done(answered(unavailable()));
    TicketState ticket;
    std::string error;
    Outcome outcome = hall_.find_ticket(verify.entry.round, deadline, ticket, error);
    if (outcome != Outcome::ok)
        return done(answered(failure(outcome, error)));
    // The ticket's age as the submission arrived: the database told it as
    // it answered, which was no later than now.
    long long waited_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - arrived).count();
    long long age_ms = ticket.age_ms - waited_ms;
    // The very submission that used the ticket, sent again: it is stored.
    const Entry &entry = verify.entry;
    if (ticket.kind == TicketState::used && !entry.id.empty() && ticket.used_by.id == entry.id &&
        same_submission(ticket.used_by, entry))
        return done(answered(stored_again()));
    replay(verify, ticket, age_ms, deadline, done);
}

// On a thread of the checks.
void RoundChecks::replay(Work &verify, const TicketState &ticket, long long age_ms,
                         Clock::time_point deadline, Done &done) {
    if (Clock::now() >= deadline)
        return done(answered(unavailable()));
    std::string reason =
        round_refusal(ticket, age_ms, ticket_lifetime_seconds_, verify.log, verify.entry.score);
    if (!reason.empty())
        return done(answered(refused_score(reason)));
    Work submit;
    submit.kind = Work::submit;
    submit.entry = std::move(verify.entry);
    submit.entry.seed = ticket.ticket.seed;
    submit.entry.rules = ticket.ticket.rules;
    done(std::move(submit));
}

} // namespace scoreserver

#include "round_checks.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <iterator>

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

// The most tickets one read of the database looks up.
constexpr std::size_t largest_lookup = 256;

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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        line_.push_back({std::move(verify), arrived, deadline, std::move(done)});
        if (looking_up_)
            return; // the thread looking up takes it with the next read
        looking_up_ = true;
    }
    boost::asio::post(replays_, [this] { look_up_waiting(); });
}

void RoundChecks::stop() {
    replays_.stop();
    replays_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    line_.clear(); // dropped, as the checks not yet started
}

void RoundChecks::look_up_waiting() {
    for (;;) {
        std::vector<Waiting> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (line_.empty()) {
                looking_up_ = false;
                return;
            }
            if (line_.size() <= largest_lookup) {
                batch.swap(line_);
            } else {
                auto end = line_.begin() + static_cast<std::ptrdiff_t>(largest_lookup);
                batch.assign(std::make_move_iterator(line_.begin()), std::make_move_iterator(end));
                line_.erase(line_.begin(), end);
            }
        }
        look_up(batch);
    }
}

// A short read, on a connection of the store's pool (the database workers
// mostly wait for commits, holding none), for every submission in time.
void RoundChecks::look_up(std::vector<Waiting> &batch) {
    std::vector<Waiting> in_time;
    std::vector<std::string> rounds;
    Clock::time_point now = Clock::now(), latest = now;
    for (Waiting &waiting : batch) {
        if (now >= waiting.deadline) {
            waiting.done(answered(unavailable()));
            continue;
        }
        latest = std::max(latest, waiting.deadline);
        rounds.push_back(waiting.verify.entry.round);
        in_time.push_back(std::move(waiting));
    }
    if (in_time.empty())
        return;
    std::vector<TicketState> tickets;
    std::string error;
    Outcome outcome = hall_.find_tickets(rounds, latest, tickets, error);
    if (outcome != Outcome::ok) {
        for (Waiting &waiting : in_time)
            waiting.done(answered(failure(outcome, error)));
        return;
    }
    // The re-plays go to the threads in as many shares as there are
    // threads, each share one hand-over, dealt in turn so that the long
    // rounds spread.
    const std::size_t shares = std::min(in_time.size(), threads_);
    for (std::size_t share = 0; share < shares; ++share) {
        std::vector<std::pair<Waiting, TicketState>> dealt;
        for (std::size_t i = share; i < in_time.size(); i += shares)
            dealt.emplace_back(std::move(in_time[i]), std::move(tickets[i]));
        boost::asio::post(replays_, [this, dealt = std::move(dealt)]() mutable {
            for (auto &[waiting, ticket] : dealt)
                after_lookup(waiting, ticket);
        });
    }
}

// On a thread of the checks.
void RoundChecks::after_lookup(Waiting &waiting, const TicketState &ticket) {
    // The ticket's age as the submission arrived: the database told it as
    // it answered, which was no later than now.
    long long waited_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waiting.arrived)
            .count();
    long long age_ms = ticket.age_ms - waited_ms;
    // The very submission that used the ticket, sent again: it is stored.
    const Entry &entry = waiting.verify.entry;
    if (ticket.kind == TicketState::used && !entry.id.empty() && ticket.used_by.id == entry.id &&
        same_submission(ticket.used_by, entry))
        return waiting.done(answered(stored_again()));
    replay(waiting.verify, ticket, age_ms, waiting.deadline, waiting.done);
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

// The checks of a verified round before its score is stored, on threads of
// their own (never a connection's thread, and never while a commit waits for
// them): its ticket is looked up and the round re-played, and only a round
// that holds goes on to be stored, where storing it uses up the ticket.
//
// Tickets are looked up as the group commit writes: submissions wait in one
// line, and one thread of the checks takes every one waiting into a single
// read of the database, then hands their re-plays to the threads, while the
// line fills again for the next read.
#pragma once

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <mutex>
#include <vector>

#include "endpoints.h"
#include "hall_of_fame.h"

namespace scoreserver {

// Why a round is refused, with what its ticket is known to be; "" when it
// holds. `age_ms` is the ticket's age when the submission arrived. For
// an open ticket: expired, a round of more frames than that age allows at
// 45 frames a second less 2 s, a re-play that does not end with a hit on its
// last frame, or one that counts another score.
std::string round_refusal(const TicketState &ticket, long long age_ms, int ticket_lifetime_seconds,
                          const protocol::RoundLog &log, int score);

class RoundChecks {
  public:
    RoundChecks(HallOfFame &hall, int threads, int ticket_lifetime_seconds)
        : hall_(hall), threads_(static_cast<std::size_t>(std::max(threads, 1))), replays_(threads_),
          ticket_lifetime_seconds_(ticket_lifetime_seconds) {}
    ~RoundChecks() { stop(); }

    // `done` gets, on a thread of the checks, either
    // Work::submit with the entry to store (its ticket's seed and rules
    // filled in) or Work::none with the answer: a refusal (422), 200 for a
    // repeat of the entry that used the ticket, 503 when the database could
    // not be asked or `deadline` passed while the work waited.
    using Done = std::function<void(Work)>;
    void check(Work verify, Clock::time_point arrived, Clock::time_point deadline, Done done);

    // Drops the checks not yet started and waits for those under way.
    void stop();

  private:
    struct Waiting {
        Work verify;
        Clock::time_point arrived, deadline;
        Done done;
    };
    // On a thread of the checks, until the line is empty.
    void look_up_waiting();
    void look_up(std::vector<Waiting> &batch);
    void after_lookup(Waiting &waiting, const TicketState &ticket);
    void replay(Work &verify, const TicketState &ticket, long long age_ms,
                Clock::time_point deadline, Done &done);

    HallOfFame &hall_;
    const std::size_t threads_;
    boost::asio::thread_pool replays_;
    const int ticket_lifetime_seconds_;
    std::mutex mutex_;
    std::vector<Waiting> line_; // for the next lookup
    bool looking_up_ = false;   // a thread takes the line
};

} // namespace scoreserver

/*
 * Gathers /healthz callers under one lock and posts a single check to the checker; every caller
 * queued before that check ends gets its answer.
 */
#include "health_checks.h"

#include <boost/asio/post.hpp>

namespace scoreserver {

void HealthChecks::check(Done done) {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.push_back(std::move(done));
    if (checking_)
        return; // answered with the check under way
    checking_ = true;
    boost::asio::post(checker_, [this] { run_check(); });
}

void HealthChecks::run_check() {
    Work health;
    health.kind = Work::health;
    Answer answer;
    try {
        answer = carry_out(hall_, health, Clock::time_point::max()); // it keeps its own time
    } catch (const std::exception &) {
        answer = refusal(500, "internal error");
    }
    std::vector<Done> served;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapping and clearing checking_ together, under the lock, makes a later call post a new
        // check instead of waiting on one already done.
        served.swap(waiting_);
        checking_ = false;
    }
    for (Done &done : served)
        done(answer);
}

} // namespace scoreserver

/*
 * Per-address token-bucket rate limiting with two buckets per client: one for all requests and one
 * for submissions. Each bucket refills over elapsed time up to its burst capacity. admit holds the
 * mutex while it prunes stale clients, finds or creates the caller's entry, and refills it. It
 * then either takes a token or reports how many whole seconds to wait. A recency list, whose
 * positions the entries store, keeps pruning cheap, and a rate of zero turns that limit off.
 */
#include "rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace scoreserver {

// With no refill rate this returns 0, so such a bucket always counts as full.
double RateLimiter::Bucket::seconds_to_fill(double tokens) const {
    return per_second > 0 ? (capacity - tokens) / per_second : 0;
}

// Per-minute rates become per-second refill rates, e.g. 120 per minute refills 2 tokens a second.
RateLimiter::RateLimiter(int requests_per_minute, int request_burst, int submissions_per_minute,
                         int submission_burst, std::size_t max_clients)
    : requests_{requests_per_minute / 60.0, static_cast<double>(request_burst)},
      submissions_{submissions_per_minute / 60.0, static_cast<double>(submission_burst)},
      max_clients_(std::max<std::size_t>(max_clients, 1)) {}

void RateLimiter::refill(Client &client, Clock::time_point now) const {
    double seconds = std::chrono::duration<double>(now - client.updated).count();
    // No refill when the clock has not advanced.
    if (seconds <= 0)
        return;
    client.requests =
        std::min(requests_.capacity, client.requests + seconds * requests_.per_second);
    client.submissions =
        std::min(submissions_.capacity, client.submissions + seconds * submissions_.per_second);
    client.updated = now;
}

// The least recently seen clients are looked at first: a client whose
// buckets are full again is no different from one never seen.
void RateLimiter::forget_idle(Clock::time_point now) {
    // Looks at no more than two of the oldest entries per call, so pruning stays cheap.
    for (int looked = 0; looked < 2 && !recent_.empty(); ++looked) {
        auto oldest = clients_.find(recent_.back());
        Client &client = oldest->second;
        double idle = std::chrono::duration<double>(now - client.updated).count();
        bool full = idle >= requests_.seconds_to_fill(client.requests) &&
                    idle >= submissions_.seconds_to_fill(client.submissions);
        // An oldest client still refilling is kept while the table is below max_clients.
        if (!full && clients_.size() < max_clients_)
            return;
        clients_.erase(oldest);
        recent_.pop_back();
    }
}

bool RateLimiter::admit(const std::string &client_address, bool submission,
                        int &retry_after_seconds, Clock::time_point now) {
    bool limit_requests = requests_.per_second > 0;
    bool limit_submissions = submission && submissions_.per_second > 0;
    if (!limit_requests && !limit_submissions)
        return true;

    std::lock_guard<std::mutex> guard(lock_);
    forget_idle(now);
    auto found = clients_.find(client_address);
    if (found == clients_.end()) {
        // New clients start with full buckets at the front of the recency list.
        recent_.push_front(client_address);
        found = clients_
                    .emplace(client_address, Client{requests_.capacity, submissions_.capacity, now,
                                                    recent_.begin()})
                    .first;
    } else {
        // splice moves the node without invalidating the position stored in the entry.
        recent_.splice(recent_.begin(), recent_, found->second.place);
        refill(found->second, now);
    }
    Client &client = found->second;
    clients_count_.store(clients_.size(), std::memory_order_relaxed);

    double wait = 0; // seconds until the missing tokens are there
    if (limit_requests && client.requests < 1)
        wait = (1 - client.requests) / requests_.per_second;
    if (limit_submissions && client.submissions < 1)
        wait = std::max(wait, (1 - client.submissions) / submissions_.per_second);
    if (wait > 0) {
        // Rounded up to at least one second.
        retry_after_seconds = std::max(1, static_cast<int>(std::ceil(wait)));
        return false;
    }
    // Tokens are taken only when both checks pass, so a refused call costs nothing.
    if (limit_requests)
        client.requests -= 1;
    if (limit_submissions)
        client.submissions -= 1;
    return true;
}

} // namespace scoreserver

// Token buckets per client: one for every request, one for submissions.
// A client's buckets are forgotten once they have filled up again, and there
// are never more than a fixed number of clients in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace scoreserver {

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    // Rates are tokens a minute, 0 for no limit; a burst is the size of the
    // bucket (what a client that kept quiet may spend at once).
    RateLimiter(int requests_per_minute, int request_burst, int submissions_per_minute,
                int submission_burst, std::size_t max_clients = 100000);

    // Takes a request token from `client`'s bucket and, for a submission, a
    // submission token too. False, taking nothing, when a bucket is empty;
    // `retry_after_seconds` then says when both will hold a token again.
    bool admit(const std::string &client, bool submission, int &retry_after_seconds,
               Clock::time_point now = Clock::now());

    // Whether a request (a submission when `submission`) counts against a
    // limit at all; when not, admit() lets it through.
    bool limits(bool submission) const {
        return requests_.per_second > 0 || (submission && submissions_.per_second > 0);
    }

    // Clients with buckets in memory; never waits for the lock.
    std::size_t clients() const { return clients_count_.load(std::memory_order_relaxed); }

  private:
    struct Bucket {
        double per_second; // 0: no limit
        double capacity;
        // Seconds until `tokens` has grown back to the capacity.
        double seconds_to_fill(double tokens) const;
    };
    struct Client {
        double requests;
        double submissions;
        Clock::time_point updated;
        std::list<std::string>::iterator place; // in recent_
    };

    void refill(Client &client, Clock::time_point now) const;
    void forget_idle(Clock::time_point now);

    const Bucket requests_;
    const Bucket submissions_;
    const std::size_t max_clients_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Client> clients_;
    std::list<std::string> recent_;             // most recently seen first
    std::atomic<std::size_t> clients_count_{0}; // clients_.size(), for readers without the lock
};

} // namespace scoreserver

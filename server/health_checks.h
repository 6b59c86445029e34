// Answers to /healthz, checked on a thread of their own so that they never
// wait behind the work queued for the database workers: a load balancer
// hears within about a second whether this server can store a score. A
// request that arrives while a check is under way shares its answer.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <mutex>
#include <vector>

#include "answers.h"

namespace scoreserver {

class HealthChecks {
  public:
    // `checker` runs the checks, one at a time.
    HealthChecks(HallOfFame &hall, boost::asio::thread_pool &checker)
        : hall_(hall), checker_(checker) {}

    // `done` gets the /healthz answer, on the checker's thread.
    using Done = std::function<void(const Answer &)>;
    void check(Done done);

  private:
    void run_check(); // on the checker's thread

    HallOfFame &hall_;
    boost::asio::thread_pool &checker_;
    std::mutex lock_;
    bool checking_ = false;
    std::vector<Done> waiting_;
};

} // namespace scoreserver

// Reads of the board, gathered. A request that arrives while a read is under
// way waits for the next read, which starts as soon as that one ends: every
// answer is read from the Hall of Fame after its request arrived (a client
// sees its own score right after storing it), and a crowd of readers costs
// one call at a time on the database workers instead of one each. A read
// has the earliest deadline of the requests it serves; a request whose
// deadline passed while it waited is answered 503 without one.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <mutex>
#include <vector>

#include "answers.h"

namespace scoreserver {

class BoardReads {
  public:
    BoardReads(HallOfFame &hall, boost::asio::thread_pool &workers)
        : hall_(hall), workers_(workers) {}

    // `done` gets the get_scores answer, on a database worker.
    using Done = std::function<void(const Answer &)>;
    void read(Clock::time_point deadline, Done done);

  private:
    struct Waiting {
        Clock::time_point deadline;
        Done done;
    };
    void serve_waiting(); // on a database worker
    void serve(std::vector<Waiting> &served);

    HallOfFame &hall_;
    boost::asio::thread_pool &workers_;
    std::mutex lock_;
    bool reading_ = false;
    std::vector<Waiting> waiting_;
};

} // namespace scoreserver

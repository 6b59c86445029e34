// Reads of the board, gathered. A request that arrives while a read is under
// way waits for the next read, which starts as soon as that one ends: every
// answer is read from the Hall of Fame after its request arrived (a client
// sees its own score right after storing it), and a crowd of readers costs
// one call at a time on the database workers instead of one each.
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
    void read(Done done);

  private:
    void serve_waiting(); // on a database worker

    HallOfFame &hall_;
    boost::asio::thread_pool &workers_;
    std::mutex lock_;
    bool reading_ = false;
    std::vector<Done> waiting_;
};

} // namespace scoreserver

// The read path of get_scores's boards, one for each period. While a board
// is fresh, its page (one shared, complete answer per reading of the board)
// is handed out at once on the connection's own thread. Otherwise the
// request waits for a read of the database on a database worker: a request
// that arrives while a read of its period's board is under way waits for
// the next read, which starts as soon as that one ends, so every answer is
// read from the Hall of Fame after its request arrived (a client sees its
// own score right after storing it), and a crowd of readers costs one call
// at a time per period on the database workers instead of one each. A read
// has the earliest deadline of the requests it serves; a request whose
// deadline passed while it waited is answered 503 without one.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "answers.h"
#include "board_page.h"

namespace scoreserver {

class BoardReads {
  public:
    BoardReads(HallOfFame &hall, boost::asio::thread_pool &workers)
        : hall_(hall), workers_(workers) {}

    // The page of the board of `period` while it is fresh, without waiting;
    // null when the board must be read from the database first (read()). In
    // the last part of its cache time the board is read again on a database
    // worker meanwhile, so that under a steady stream of requests none of
    // them waits for the database.
    std::shared_ptr<const BoardPage> fresh_page(Period period);

    // A page, or the answer that says why there is none (503, 500).
    struct Result {
        std::shared_ptr<const BoardPage> page;
        Answer failure;
    };
    // `done` gets the outcome, on a database worker.
    using Done = std::function<void(const Result &)>;
    void read(Period period, Clock::time_point deadline, Done done);

  private:
    struct Waiting {
        Clock::time_point deadline;
        Done done;
    };
    // What is kept for the board of one period.
    struct PeriodReads {
        // The latest page made; read and replaced with std::atomic_load and
        // std::atomic_store by any thread.
        std::shared_ptr<const BoardPage> page;
        std::atomic<bool> renewing{false};
        bool reading = false; // guarded by lock_, as is `waiting`
        std::vector<Waiting> waiting;
    };
    // Reads the board again ahead of its end, unless that is under way.
    void renew(Period period);
    // The page of `board`, made when it is not the latest one made.
    std::shared_ptr<const BoardPage> page_of(std::shared_ptr<const HallOfFame::Board> board);
    void serve_waiting(Period period); // on a database worker
    void serve(Period period, std::vector<Waiting> &served);

    HallOfFame &hall_;
    boost::asio::thread_pool &workers_;
    std::array<PeriodReads, period_count> periods_; // by index_of(period)
    std::mutex lock_;
};

} // namespace scoreserver

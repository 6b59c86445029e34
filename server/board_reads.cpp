#include "board_reads.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace scoreserver {

std::shared_ptr<const BoardPage> BoardReads::fresh_page() {
    std::shared_ptr<const BoardPage> page = std::atomic_load(&page_);
    if (!page || !hall_.fresh(*page->board)) {
        std::shared_ptr<const HallOfFame::Board> board = hall_.fresh_board();
        if (!board)
            return nullptr;
        page = page_of(std::move(board));
    }
    if (hall_.renewal_due(*page->board))
        renew();
    return page;
}

void BoardReads::renew() {
    if (renewing_.exchange(true))
        return;
    boost::asio::post(workers_, [this] {
        try {
            hall_.renew(Clock::time_point::max());
            // Its page is made here rather than by the first request to meet it.
            if (std::shared_ptr<const HallOfFame::Board> board = hall_.fresh_board())
                page_of(std::move(board));
        } catch (const std::exception &) {
            // The next request that finds the board stale reads it.
        }
        renewing_ = false;
    });
}

std::shared_ptr<const BoardPage>
BoardReads::page_of(std::shared_ptr<const HallOfFame::Board> board) {
    std::shared_ptr<const BoardPage> page = std::atomic_load(&page_);
    if (page && page->board == board)
        return page;
    // Threads that meet a new reading at once may each make its page; the
    // pages are alike, and the last one made stays.
    page = make_board_page(std::move(board));
    std::atomic_store(&page_, page);
    return page;
}

void BoardReads::read(Clock::time_point deadline, Done done) {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.push_back({deadline, std::move(done)});
    if (reading_)
        return; // the reader takes it on its next round
    reading_ = true;
    boost::asio::post(workers_, [this] { serve_waiting(); });
}

void BoardReads::serve_waiting() {
    for (;;) {
        std::vector<Waiting> served;
        {
            std::lock_guard<std::mutex> guard(lock_);
            served.swap(waiting_);
            if (served.empty()) {
                reading_ = false;
                return;
            }
        }
        serve(served);
    }
}

void BoardReads::serve(std::vector<Waiting> &served) {
    Clock::time_point now = Clock::now();
    Clock::time_point deadline = Clock::time_point::max();
    for (const Waiting &waiting : served)
        if (waiting.deadline > now)
            deadline = std::min(deadline, waiting.deadline);
    Result read{nullptr, unavailable()}; // when every one of them is out of time
    if (deadline != Clock::time_point::max()) {
        try {
            std::shared_ptr<const HallOfFame::Board> board;
            Outcome outcome = hall_.board(deadline, board);
            if (outcome == Outcome::ok)
                read.page = page_of(std::move(board));
            else
                read.failure = failure_answer(outcome);
        } catch (const std::exception &) {
            read.failure = refusal(500, "internal error");
        }
    }
    const Result late{nullptr, unavailable()};
    for (Waiting &waiting : served)
        waiting.done(waiting.deadline > now ? read : late);
}

} // namespace scoreserver

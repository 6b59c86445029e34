#include "board_reads.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace scoreserver {

std::shared_ptr<const BoardPage> BoardReads::fresh_page(Period period) {
    std::shared_ptr<const BoardPage> page = std::atomic_load(&periods_[index_of(period)].page);
    if (!page || !hall_.fresh(*page->board)) {
        std::shared_ptr<const HallOfFame::Board> board = hall_.fresh_board(period);
        if (!board)
            return nullptr;
        page = page_of(std::move(board));
    }
    if (hall_.renewal_due(*page->board))
        renew(period);
    return page;
}

void BoardReads::renew(Period period) {
    if (periods_[index_of(period)].renewing.exchange(true))
        return;
    boost::asio::post(workers_, [this, period] {
        try {
            hall_.renew(period, Clock::time_point::max());
            // Its page is made here rather than by the first request to meet it.
            if (std::shared_ptr<const HallOfFame::Board> board = hall_.fresh_board(period))
                page_of(std::move(board));
        } catch (const std::exception &) {
            // The next request that finds the board stale reads it.
        }
        periods_[index_of(period)].renewing = false;
    });
}

std::shared_ptr<const BoardPage>
BoardReads::page_of(std::shared_ptr<const HallOfFame::Board> board) {
    std::shared_ptr<const BoardPage> &latest = periods_[index_of(board->period)].page;
    std::shared_ptr<const BoardPage> page = std::atomic_load(&latest);
    if (page && page->board == board)
        return page;
    // Threads that meet a new reading at once may each make its page; the
    // pages are alike, and the last one made stays.
    page = make_board_page(std::move(board));
    std::atomic_store(&latest, page);
    return page;
}

void BoardReads::read(Period period, Clock::time_point deadline, Done done) {
    std::lock_guard<std::mutex> guard(lock_);
    PeriodReads &reads = periods_[index_of(period)];
    reads.waiting.push_back({deadline, std::move(done)});
    if (reads.reading)
        return; // the reader takes it on its next round
    reads.reading = true;
    boost::asio::post(workers_, [this, period] { serve_waiting(period); });
}

void BoardReads::serve_waiting(Period period) {
    PeriodReads &reads = periods_[index_of(period)];
    for (;;) {
        std::vector<Waiting> served;
        {
            std::lock_guard<std::mutex> guard(lock_);
            served.swap(reads.waiting);
            if (served.empty()) {
                reads.reading = false;
                return;
            }
        }
        serve(period, served);
    }
}

void BoardReads::serve(Period period, std::vector<Waiting> &served) {
    Clock::time_point now = Clock::now();
    Clock::time_point deadline = Clock::time_point::max();
    for (const Waiting &waiting : served)
        if (waiting.deadline > now)
            deadline = std::min(deadline, waiting.deadline);
    Result read{nullptr, unavailable()}; // when every one of them is out of time
    if (deadline != Clock::time_point::max()) {
        try {
            std::shared_ptr<const HallOfFame::Board> board;
            Outcome outcome = hall_.board(period, deadline, board);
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

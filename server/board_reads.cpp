#include "board_reads.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace scoreserver {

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
    Work board;
    board.kind = Work::board;
    Answer answer = unavailable(); // when every one of them is out of time
    if (deadline != Clock::time_point::max()) {
        try {
            answer = carry_out(hall_, board, deadline);
        } catch (const std::exception &) {
            answer = refusal(500, "internal error");
        }
    }
    for (Waiting &waiting : served)
        waiting.done(waiting.deadline > now ? answer : unavailable());
}

} // namespace scoreserver

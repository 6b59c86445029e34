#include "board_reads.h"

#include <boost/asio/post.hpp>

namespace scoreserver {

void BoardReads::read(Done done) {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.push_back(std::move(done));
    if (reading_)
        return; // the reader takes it on its next round
    reading_ = true;
    boost::asio::post(workers_, [this] { serve_waiting(); });
}

void BoardReads::serve_waiting() {
    Work board;
    board.kind = Work::board;
    for (;;) {
        std::vector<Done> served;
        {
            std::lock_guard<std::mutex> guard(lock_);
            served.swap(waiting_);
            if (served.empty()) {
                reading_ = false;
                return;
            }
        }
        Answer answer;
        try {
            answer = carry_out(hall_, board);
        } catch (const std::exception &) {
            answer = refusal(500, "internal error");
        }
        for (Done &done : served)
            done(answer);
    }
}

} // namespace scoreserver

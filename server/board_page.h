// The answer to get_scores for one reading of the board, made once and
// shared by every connection: the header fields and the body sit in
// immutable strings, and each answer is written straight from them, with
// its status line, the Date field and the connection's own field beside
// them (scatter-gather), so nothing is copied per request.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "hall_of_fame.h"

namespace scoreserver {

struct BoardPage {
    std::shared_ptr<const HallOfFame::Board> board; // the reading it was made from
    std::string etag;       // "\"<16 hexadecimal digits>\"", from the body's bytes
    std::string fields;     // Content-Type, Content-Length and ETag, each line ending in CRLF
    std::string etag_field; // the ETag line alone, for 304
    const std::string &body() const { return *board->document; }
};

std::shared_ptr<const BoardPage> make_board_page(std::shared_ptr<const HallOfFame::Board> board);

// The buffers of one answer from `page` to a request of HTTP `version` (10
// or 11): 304 Not Modified without a body when `unchanged`, else 200 with
// the body unless it answers a HEAD. `date_field` is a whole Date line;
// `close` says the connection ends after it. They point into their arguments
// and into static text, which must outlive the write.
using PageAnswer = std::array<boost::asio::const_buffer, 6>;
PageAnswer page_answer(const BoardPage &page, const std::string &date_field, unsigned version,
                       bool close, bool head, bool unchanged);

// Whether the value of an If-None-Match field names `etag`: one of its
// comma-separated entity tags is the same, weak ones (W/) included, or it
// is "*".
bool names_etag(std::string_view if_none_match, std::string_view etag);

} // namespace scoreserver

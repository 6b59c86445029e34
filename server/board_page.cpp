/*
 * Builds the shared BoardPage for one board reading and writes each get_scores answer from it as
 * six buffers. The ETag is a 64-bit FNV-1a hash of the body, so any server with the same bytes
 * gives the same tag. names_etag decides whether a request's If-None-Match matches that tag, which
 * callers use to choose the 304 answer. The status line and Connection field are static text
 * picked by HTTP version and close.
 */
#include "board_page.h"

#include <cstdint>
#include <cstdio>

namespace scoreserver {

namespace {

// FNV-1a, 64 bits: every server computes the same tag for the same bytes,
// so a client may revalidate against any server of a group.
std::uint64_t fnv1a(const std::string &bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string_view status_line(unsigned version, bool unchanged) {
    // Any version other than 10 is answered as HTTP/1.1.
    if (unchanged)
        return version == 10 ? "HTTP/1.0 304 Not Modified\r\n" : "HTTP/1.1 304 Not Modified\r\n";
    return version == 10 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
}

// HTTP/1.1 keeps a connection unless told otherwise, HTTP/1.0 the other way round.
std::string_view connection_field(unsigned version, bool close) {
    if (version == 10)
        return close ? "" : "Connection: keep-alive\r\n";
    return close ? "Connection: close\r\n" : "";
}

} // namespace

std::shared_ptr<const BoardPage> make_board_page(std::shared_ptr<const HallOfFame::Board> board) {
    auto page = std::make_shared<BoardPage>();
    char tag[24];
    // The quotes, 16 hex digits and NUL take 19 bytes of the 24.
    std::snprintf(tag, sizeof tag, "\"%016llx\"",
                  static_cast<unsigned long long>(fnv1a(*board->document)));
    page->etag = tag;
    page->etag_field = "ETag: " + page->etag + "\r\n";
    page->fields = "Content-Type: application/json\r\nContent-Length: " +
                   std::to_string(board->document->size()) + "\r\n" + page->etag_field;
    page->board = std::move(board);
    return page;
}

PageAnswer page_answer(const BoardPage &page, const std::string &date_field, unsigned version,
                       bool close, bool head, bool unchanged) {
    namespace asio = boost::asio;
    // The order of the buffers is status line, fields, Date, Connection, the blank line ending the
    // header, then the body. A 304 and a HEAD send an empty body buffer, and a 304 also drops
    // Content-Type and Content-Length.
    return {asio::buffer(status_line(version, unchanged)),
            asio::buffer(unchanged ? page.etag_field : page.fields),
            asio::buffer(date_field),
            asio::buffer(connection_field(version, close)),
            asio::buffer("\r\n", 2),
            unchanged || head ? asio::const_buffer() : asio::buffer(page.body())};
}

bool names_etag(std::string_view if_none_match, std::string_view etag) {
    while (!if_none_match.empty()) {
        std::size_t comma = if_none_match.find(',');
        std::string_view tag = trimmed(if_none_match.substr(0, comma));
        if (tag == "*")
            return true;
        // Weak comparison: W/"abc" matches the tag "abc".
        if (tag.substr(0, 2) == "W/")
            tag.remove_prefix(2);
        if (tag == etag)
            return true;
        // The last tag in the list has no comma after it, so the loop stops there.
        if (comma == std::string_view::npos)
            break;
        if_none_match.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace scoreserver

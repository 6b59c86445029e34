/*
 * Turns kernel random bytes into the ids and seeds the server hands out. random_bytes fills a
 * buffer from getrandom, and both draw functions spell bytes as lowercase hex, high nibble first,
 * two digits per byte.
 */
#include "tickets.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>
#include <system_error>

#include "replay.h"

namespace scoreserver {

namespace {

void random_bytes(unsigned char *bytes, std::size_t count) {
    while (count > 0) {
        // A call interrupted by a signal is retried, and a short read only advances the buffer, so
        // the loop ends once every requested byte is filled.
        ssize_t got = getrandom(bytes, count, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "getrandom");
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
}

const char hex_digits[] = "0123456789abcdef";

} // namespace

std::string draw_public_id() {
    unsigned char bytes[8];
    random_bytes(bytes, sizeof bytes);
    std::string id;
    for (unsigned char byte : bytes) {
        id += hex_digits[byte >> 4];
        id += hex_digits[byte & 0xF];
    }
    return id;
}

Ticket draw_ticket() {
    unsigned char bytes[20];
    random_bytes(bytes, sizeof bytes);
    Ticket ticket;
    for (int i = 0; i < 16; ++i) {
        ticket.round += "0123456789abcdef"[bytes[i] >> 4];
        ticket.round += "0123456789abcdef"[bytes[i] & 0xF];
    }
    // Bytes 16 to 19 form the seed, most significant first: 0x12 0x34 0x56 0x78 give 0x12345678.
    ticket.seed = static_cast<std::uint32_t>(bytes[16]) << 24 |
                  static_cast<std::uint32_t>(bytes[17]) << 16 |
                  static_cast<std::uint32_t>(bytes[18]) << 8 | bytes[19];
    ticket.rules = current_rules_version;
    return ticket;
}

} // namespace scoreserver

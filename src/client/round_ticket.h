// A ticket for a round the server can verify, as new_round answers it:
//
//   {"round": "<32 lower-case hexadecimal digits>",
//    "seed": "<decimal, 0 to 4294967295>", "rules": "<decimal>"}
//
// every value a string, as the board's scores are. Further members are
// ignored.
#pragma once

#include <cstdint>
#include <string>

struct RoundTicket {
    std::string round;  // the ticket's id, which the round's submission names
    std::uint32_t seed; // what the game seeds its generator with for the round
    int rules;          // the version of the rules the round is to be played by
};

// True for a ticket's id: 32 lower-case hexadecimal digits.
bool is_round_id(const std::string &text);

// Reads a ticket strictly: false for anything but the above (not JSON, another
// shape, a value that is not a string or not of its form, a number with a
// leading zero or out of range).
bool read_round_ticket(const std::string &body, RoundTicket &ticket);

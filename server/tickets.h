// Round tickets as the server draws them: the round's id and the seed of its
// generator from the kernel's random numbers (getrandom), under the rules
// this server plays.
#pragma once

#include "storage.h"

namespace scoreserver {

// A fresh ticket: 32 lowercase hex digits of 128 random bits, a random
// 32-bit seed, the current rules version. Throws std::system_error when the
// kernel gives no random numbers.
Ticket draw_ticket();

// A new entry's public id: 16 lowercase hexadecimal digits, from getrandom.
std::string draw_public_id();

} // namespace scoreserver

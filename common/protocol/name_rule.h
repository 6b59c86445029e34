// The names of the Hall of Fame: 0 to 20 characters, each of a code from 1 to
// 127 (one byte each). The game lets no other name be typed and the server
// stores no other.
#pragma once

#include <cstddef>

namespace protocol {

constexpr std::size_t max_name_length = 20;
constexpr unsigned lowest_name_code = 1;
constexpr unsigned highest_name_code = 127;

constexpr bool name_code_allowed(unsigned code) {
    return code >= lowest_name_code && code <= highest_name_code;
}

} // namespace protocol

// Hexadecimal digits, read and written, for narrow and wide text alike.
#pragma once

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other
// character.
template <typename Char> int hex_digit_value(Char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The upper-case digit of the low four bits of `value`.
inline char upper_hex_digit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xFu];
}

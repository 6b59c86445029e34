#include "base64url.h"

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The six bits a character stands for; -1 for a character outside the alphabet.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

} // namespace

std::size_t base64url_length(std::size_t byte_count) {
    return byte_count / 3 * 4 + (byte_count % 3 == 0 ? 0 : byte_count % 3 + 1);
}

std::string base64url_encode(const std::string &bytes) {
    std::string text;
    text.reserve(base64url_length(bytes.size()));
    unsigned long bits = 0;
    int bit_count = 0;
    for (char byte : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(byte);
        bit_count += 8;
        while (bit_count >= 6) {
            bit_count -= 6;
            text += alphabet[(bits >> bit_count) & 0x3F];
        }
    }
    // The last one or two bytes leave 2 or 4 bits: padded with zero bits.
    if (bit_count > 0)
        text += alphabet[(bits << (6 - bit_count)) & 0x3F];
    return text;
}

bool base64url_decode(const std::string &text, std::string &bytes) {
    if (text.size() % 4 == 1) // one character carries only six bits: no whole byte
        return false;
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3 + 2);
    unsigned long bits = 0;
    int bit_count = 0;
    for (char c : text) {
        const int value = sextet(c);
        if (value < 0)
            return false;
        bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFF;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes += static_cast<char>((bits >> bit_count) & 0xFF);
        }
    }
    // What is left over is the zero padding of the last character.
    return (bits & ((1u << bit_count) - 1)) == 0;
}

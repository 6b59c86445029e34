/*
 * Converts text for the score exchange. form_encode escapes every byte outside a fixed set, and
 * utf8_from_wide joins surrogate pairs into one code before append_utf8 writes it. leading_integer
 * reads a signed decimal and clamps it rather than overflowing.
 */
#include "text_conversion.h"

#include <climits>

#include "hex_digits.h"

namespace {

bool is_high_surrogate(long code) {
    return code >= 0xD800 && code <= 0xDBFF;
}
bool is_low_surrogate(long code) {
    return code >= 0xDC00 && code <= 0xDFFF;
}

// Codes outside Unicode and lone surrogates become U+FFFD. For example, 0xE9 is below 0x800, so it
// gives the two bytes 0xC3 0xA9.
void append_utf8(std::string &out, long code) {
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The white space that atoi skips in the C locale.
bool is_c_space(wchar_t c) {
    // Space, plus the run from tab to carriage return: tab, line feed, vertical tab, form feed and
    // carriage return.
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

} // namespace

std::string form_encode(const std::string &text) {
    std::string encoded;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
            byte == '_') {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += upper_hex_digit(byte >> 4);
            encoded += upper_hex_digit(byte);
        }
    }
    return encoded;
}

std::string utf8_from_wide(const std::wstring &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        long code = static_cast<long>(text[i]);
        if (is_high_surrogate(code) && i + 1 < text.size() &&
            is_low_surrogate(static_cast<long>(text[i + 1]))) {
            // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i
            // consumes the low surrogate.
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<long>(text[i + 1]) - 0xDC00);
            ++i;
        }
        append_utf8(out, code);
    }
    return out;
}

int leading_integer(const std::wstring &text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Counted as a negative number, whose range reaches one further.
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 - (text[i] - L'0');
        // Once the value is below INT_MIN, later digits only take it further from zero, so the
        // clamp is returned at once. A long long holds one more digit step without overflow.
        if (value < INT_MIN)
            return negative ? INT_MIN : INT_MAX;
    }
    if (negative)
        return static_cast<int>(value);
    // For "2147483648" the value is -2147483648, which is below -INT_MAX, so the result is
    // INT_MAX.
    return value < -static_cast<long long>(INT_MAX) ? INT_MAX : static_cast<int>(-value);
}

// Character tests shared by the reader's routines. They work on wide text and
// on UTF-8 text alike; for internal use by JSON.cpp and JSONValue.cpp.
#ifndef GLORBIX_JSON_JSON_TEXT_H
#define GLORBIX_JSON_JSON_TEXT_H

#include <cstddef>

#include "JSON.h"

namespace json_text {

template <typename Char> bool is_digit(Char c) {
    return c >= '0' && c <= '9';
}

// Whether at least n characters remain before the end mark.
inline bool chars_remain(const wchar_t *text, std::size_t n) {
    return json_wcsnlen(text, n);
}

inline bool chars_remain(const char *text, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        if (text[i] == 0)
            return false;
    }
    return true;
}

} // namespace json_text

#endif

/*
 * Checks what clients send before it is used. parse_form splits a urlencoded body on '&' and
 * decodes each key and value with percent_decode. It accepts only listed names, each given once,
 * then confirms every required name is present. The other functions check single values for range,
 * length, allowed codes or fixed-length lowercase hex.
 */
#include "validation.h"

#include <algorithm>
#include <climits>

#include "hex_digits.h"

namespace scoreserver {

namespace {

bool percent_decode(const std::string &text, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // An escape needs two characters after '%': in "a%4", i is 1 and 1+2 reaches the size
            // 3, so the text is rejected.
            if (i + 2 >= text.size())
                return false;
            int high = hex_digit_value(text[i + 1]);
            int low = hex_digit_value(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            // "%4A" gives 4*16+10 = 74; any byte, zero included, can come out.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

} // namespace

bool parse_form(const std::string &body, std::initializer_list<const char *> required,
                std::initializer_list<const char *> optional, FormFields &fields,
                std::string &reason) {
    auto listed = [](std::initializer_list<const char *> names, const std::string &key) {
        return std::any_of(names.begin(), names.end(),
                           [&key](const char *name) { return key == name; });
    };
    fields.clear();
    std::size_t start = 0;
    // The <= lets the text after the last '&' be read as a pair, even when it is empty. Empty
    // pairs, as in "a=1&&b=2", are skipped.
    while (start <= body.size()) {
        // When no '&' is left, find returns npos, which min turns into the body's end.
        std::size_t end = std::min(body.find('&', start), body.size());
        std::string pair = body.substr(start, end - start);
        start = end + 1;
        if (pair.empty())
            continue;
        std::size_t equals = pair.find('=');
        std::string key, value;
        if (!percent_decode(pair.substr(0, equals), key) ||
            !percent_decode(equals == std::string::npos ? "" : pair.substr(equals + 1), value)) {
            reason = "malformed percent escape in the form body";
            return false;
        }
        if (!listed(required, key) && !listed(optional, key)) {
            reason = "unexpected form field";
            return false;
        }
        // emplace keeps the first value, and its false second marks a repeated key.
        if (!fields.emplace(key, value).second) {
            reason = "form field " + key + " given twice";
            return false;
        }
    }
    for (const char *name : required)
        if (!fields.count(name)) {
            reason = std::string("missing form field ") + name;
            return false;
        }
    return true;
}

bool parse_score(const std::string &text, int &score, std::string &reason) {
    long long value = 0;
    bool ok = !text.empty();
    for (char c : text) {
        // Stopping at the first digit after value exceeds INT_MAX keeps value far below the long
        // long limit. An excess reached on the last digit, as in "2147483648", is caught after the
        // loop.
        if (c < '0' || c > '9' || value > INT_MAX) {
            ok = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!ok || value > INT_MAX) {
        reason = "score must be a whole number from 0 to 2147483647";
        return false;
    }
    score = static_cast<int>(value);
    return true;
}

bool check_name(const std::string &name, std::string &reason) {
    // The length is counted in bytes, one per char.
    if (name.size() > max_name_length) {
        reason = "name longer than 20 characters";
        return false;
    }
    for (char c : name) {
        if (!protocol::name_code_allowed(static_cast<unsigned char>(c))) {
            reason = "name may hold only characters of codes 1 to 127";
            return false;
        }
    }
    return true;
}

namespace {

bool lowercase_hex(const std::string &text, std::size_t length) {
    // Uppercase hex digits are refused, as is any other length.
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

bool check_id(const std::string &id, std::string &reason) {
    bool ok = lowercase_hex(id, 32);
    if (!ok)
        reason = "id must be 32 lowercase hexadecimal digits";
    return ok;
}

bool check_public_id(const std::string &id) {
    return lowercase_hex(id, 16);
}

} // namespace scoreserver

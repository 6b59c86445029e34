#include "JSON.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

bool is_continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// Decodes the UTF-8 sequence that starts with a byte above 127 at *text into
// one code point and moves *text past it. Refuses overlong forms, encoded
// surrogates, code points above U+10FFFF, stray continuation bytes and
// sequences cut short (the zero byte at the end is never a continuation).
bool decode_utf8_sequence(const unsigned char **text, wchar_t *code_point) {
    const unsigned char *s = *text;
    unsigned char lead = s[0];
    int length;
    unsigned char second_min = 0x80, second_max = 0xBF;
    unsigned value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            second_min = 0xA0; // shorter forms are overlong
        else if (lead == 0xED)
            second_max = 0x9F; // U+D800 to U+DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            second_min = 0x90; // shorter forms are overlong
        else if (lead == 0xF4)
            second_max = 0x8F; // beyond U+10FFFF
    } else {
        return false;
    }
    if (s[1] < second_min || s[1] > second_max)
        return false;
    value = (value << 6) | (s[1] & 0x3F);
    for (int i = 2; i < length; i++) {
        if (!is_continuation(s[i]))
            return false;
        value = (value << 6) | (s[i] & 0x3F);
    }
    *code_point = static_cast<wchar_t>(value);
    *text = s + length;
    return true;
}

// Writes the code points of the UTF-8 text into out, then the end mark.
// out has room for one character per byte plus one.
bool decode_utf8(const char *data, wchar_t *out) {
    const unsigned char *text = reinterpret_cast<const unsigned char *>(data);
    for (;;) {
        // ASCII, by far the most common, is widened in a tight loop.
        while (*text != 0 && *text < 0x80)
            *out++ = *text++;
        if (*text == 0)
            break;
        if (!decode_utf8_sequence(&text, out++))
            return false;
    }
    *out = 0;
    return true;
}

// A character that goes into a string as it is.
bool is_plain_string_char(wchar_t c) {
    return c != L'"' && c != L'\\' && (c >= 32 || c == L'\t');
}

int hex_digit_value(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

} // namespace

JSONValue *JSON::Parse(const char *data) {
    std::size_t length = std::strlen(data) + 1;
    std::unique_ptr<wchar_t[]> w_data(new (std::nothrow) wchar_t[length]);
    if (!w_data || !decode_utf8(data, w_data.get()))
        return nullptr;
    return Parse(w_data.get());
}

JSONValue *JSON::Parse(const wchar_t *data) {
    if (!SkipWhitespace(&data))
        return nullptr;
    JSONValue *value = JSONValue::Parse(&data);
    if (value == nullptr)
        return nullptr;
    if (SkipWhitespace(&data)) {
        delete value;
        return nullptr;
    }
    return value;
}

std::wstring JSON::Stringify(const JSONValue *value) {
    if (value == nullptr)
        return L"";
    return value->Stringify();
}

bool JSON::SkipWhitespace(const wchar_t **data) {
    while (**data == L' ' || **data == L'\t' || **data == L'\r' || **data == L'\n')
        ++*data;
    return **data != 0;
}

// The cursor stands just after the opening quote; on success it ends just
// after the closing quote.
bool JSON::ExtractString(const wchar_t **data, std::wstring &str) {
    str.clear();
    for (;;) {
        const wchar_t *run = *data;
        while (is_plain_string_char(**data))
            ++*data;

        if (**data == L'"') {
            if (str.empty()) {
                // No escapes: one allocation of exactly the right size.
                str = std::wstring(run, *data);
            } else {
                str.append(run, *data);
                str.shrink_to_fit();
            }
            ++*data;
            return true;
        }
        str.append(run, *data);
        if (**data != L'\\')
            return false; // the end mark, or a raw control character

        ++*data;
        wchar_t next_char;
        switch (**data) {
        case L'"':
        case L'\\':
        case L'/':
            next_char = **data;
            break;
        case L'b':
            next_char = L'\b';
            break;
        case L'f':
            next_char = L'\f';
            break;
        case L'n':
            next_char = L'\n';
            break;
        case L'r':
            next_char = L'\r';
            break;
        case L't':
            next_char = L'\t';
            break;
        case L'u':
            // One wide character per escape: surrogate pairs stay two.
            if (!json_wcsnlen(*data, 5))
                return false;
            next_char = 0;
            for (int i = 0; i < 4; i++) {
                ++*data;
                int digit = hex_digit_value(**data);
                if (digit < 0)
                    return false;
                next_char = (next_char << 4) + digit;
            }
            break;
        default:
            return false;
        }
        str += next_char;
        ++*data;
    }
}

double JSON::ParseInt(const wchar_t **data) {
    double integer = 0.0;
    while (**data >= L'0' && **data <= L'9') {
        integer = integer * 10.0 + (**data - L'0');
        ++*data;
    }
    return integer;
}

double JSON::ParseDecimal(const wchar_t **data) {
    double decimal = 0.0;
    double factor = 0.1;
    while (**data >= L'0' && **data <= L'9') {
        decimal = (**data - L'0') * factor + decimal;
        factor = 0.1 * factor;
        ++*data;
    }
    return decimal;
}

#include "JSON.h"

#include <algorithm>
#include <type_traits>

#include "hex_digits.h"
#include "json_text.h"

namespace {

bool is_continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// Every code point of the text, up to U+10FFFF, is kept in one wide
// character; a 16-bit wchar_t (as on Windows) would need surrogate pairs here.
static_assert(sizeof(wchar_t) >= 4, "the JSON reader keeps each code point in one wchar_t");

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

// A character that goes into a string as it is. In UTF-8 text only ASCII
// qualifies; longer sequences are decoded one by one.
bool is_plain_string_char(wchar_t c) {
    return c != L'"' && c != L'\\' && (c >= 32 || c == L'\t');
}

// The same test for every byte, looked up.
struct PlainBytes {
    bool plain[256];
    constexpr PlainBytes() : plain() {
        for (int byte = 0; byte < 256; byte++)
            plain[byte] =
                byte != '"' && byte != '\\' && ((byte >= 32 && byte < 0x80) || byte == '\t');
    }
};
constexpr PlainBytes kPlainBytes;

bool is_plain_string_char(char c) {
    return kPlainBytes.plain[static_cast<unsigned char>(c)];
}

template <typename Char> bool skip_whitespace(const Char **data) {
    while (**data == ' ' || **data == '\t' || **data == '\r' || **data == '\n')
        ++*data;
    return **data != 0;
}

template <typename Char> double parse_int(const Char **data) {
    double integer = 0.0;
    while (json_text::is_digit(**data)) {
        integer = integer * 10.0 + (**data - '0');
        ++*data;
    }
    return integer;
}

template <typename Char> double parse_decimal(const Char **data) {
    double decimal = 0.0;
    double factor = 0.1;
    while (json_text::is_digit(**data)) {
        decimal = (**data - '0') * factor + decimal;
        factor = 0.1 * factor;
        ++*data;
    }
    return decimal;
}

// Reads the escape after a backslash at *data into next_char and moves the
// cursor onto its last character.
template <typename Char> bool decode_escape(const Char **data, wchar_t &next_char) {
    ++*data;
    switch (**data) {
    case '"':
    case '\\':
    case '/':
        next_char = **data;
        return true;
    case 'b':
        next_char = L'\b';
        return true;
    case 'f':
        next_char = L'\f';
        return true;
    case 'n':
        next_char = L'\n';
        return true;
    case 'r':
        next_char = L'\r';
        return true;
    case 't':
        next_char = L'\t';
        return true;
    case 'u':
        // One wide character per escape: surrogate pairs stay two.
        if (!json_text::chars_remain(*data, 5))
            return false;
        next_char = 0;
        for (int i = 0; i < 4; i++) {
            ++*data;
            int digit = hex_digit_value(**data);
            if (digit < 0)
                return false;
            next_char = (next_char << 4) + digit;
        }
        return true;
    default:
        return false;
    }
}

// Decoded characters are gathered here first, so that the string is
// allocated once, at its final size.
class DecodedText {
  public:
    void put(wchar_t c) {
        if (count_ == kBufferSize)
            flush();
        buffer_[count_++] = c;
    }
    // Moves everything gathered into str.
    void finish(std::wstring &str) {
        if (longer_.empty()) {
            str = std::wstring(buffer_, count_); // exactly this size
            return;
        }
        flush();
        longer_.shrink_to_fit();
        str = std::move(longer_);
    }

  private:
    static const std::size_t kBufferSize = 256;
    void flush() {
        longer_.append(buffer_, count_);
        count_ = 0;
    }
    wchar_t buffer_[kBufferSize];
    std::size_t count_ = 0;
    std::wstring longer_; // only for strings longer than the buffer
};

// The characters of a string with escapes or (in UTF-8 text) characters
// beyond ASCII. Kept out of line, so that the common case in extract_string
// stays small.
template <typename Char>
[[gnu::noinline]] bool extract_decoded_string(const Char **data, std::wstring &str) {
    DecodedText text;
    for (;;) {
        while (is_plain_string_char(**data))
            text.put(static_cast<wchar_t>(*(*data)++));
        wchar_t next_char;
        if (**data == '"') {
            ++*data;
            text.finish(str);
            return true;
        }
        if constexpr (std::is_same<Char, char>::value) {
            if (static_cast<unsigned char>(**data) >= 0x80) {
                const unsigned char *bytes = reinterpret_cast<const unsigned char *>(*data);
                if (!decode_utf8_sequence(&bytes, &next_char))
                    return false;
                *data = reinterpret_cast<const char *>(bytes);
                text.put(next_char);
                continue;
            }
        }
        if (**data != '\\' || !decode_escape(data, next_char))
            return false; // the end mark, a raw control character or a bad escape
        text.put(next_char);
        ++*data;
    }
}

// The cursor stands just after the opening quote; on success it ends just
// after the closing quote.
template <typename Char> bool extract_string(const Char **data, std::wstring &str) {
    const Char *run = *data;
    const Char *end = run;
    while (is_plain_string_char(*end))
        ++end;
    if (*end == '"') {
        // The usual case, nothing to decode: one allocation of exactly the
        // right size.
        str = std::wstring(run, end);
        *data = end + 1;
        return true;
    }
    return extract_decoded_string(data, str);
}

} // namespace

JSONValue *JSON::Parse(const char *data) {
    return ParseText(data);
}

JSONValue *JSON::Parse(const wchar_t *data) {
    return ParseText(data);
}

template <typename Char> JSONValue *JSON::ParseText(const Char *data) {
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
    return skip_whitespace(data);
}

bool JSON::SkipWhitespace(const char **data) {
    return skip_whitespace(data);
}

bool JSON::ExtractString(const wchar_t **data, std::wstring &str) {
    return extract_string(data, str);
}

bool JSON::ExtractString(const char **data, std::wstring &str) {
    return extract_string(data, str);
}

double JSON::ParseInt(const wchar_t **data) {
    return parse_int(data);
}

double JSON::ParseInt(const char **data) {
    return parse_int(data);
}

double JSON::ParseDecimal(const wchar_t **data) {
    return parse_decimal(data);
}

double JSON::ParseDecimal(const char **data) {
    return parse_decimal(data);
}

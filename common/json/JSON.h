// Reading JSON text into a tree of JSONValue nodes, and writing it back.
#ifndef GLORBIX_JSON_JSON_H
#define GLORBIX_JSON_JSON_H

#include <cstddef>
#include <string>

#include "JSONValue.h"

// True when s is not null and none of its first n characters is the end mark
// (code 0). Never reads past the end mark.
static inline bool json_wcsnlen(const wchar_t *s, std::size_t n) {
    if (s == nullptr)
        return false;
    for (std::size_t i = 0; i < n; i++) {
        if (s[i] == 0)
            return false;
    }
    return true;
}

class JSON {
    friend class JSONValue;

  public:
    // data is UTF-8 text ending with a zero byte. Returns the root of a new
    // tree owned by the caller, or null if the text is not valid JSON or not
    // valid UTF-8. Each code point becomes one wide character.
    static JSONValue *Parse(const char *data);
    // data is wide text ending with code 0. Same result as above.
    static JSONValue *Parse(const wchar_t *data);
    // The compact text of *value, or "" for a null pointer.
    static std::wstring Stringify(const JSONValue *value);

  protected:
    static bool SkipWhitespace(const wchar_t **data);
    static bool ExtractString(const wchar_t **data, std::wstring &str);
    static double ParseInt(const wchar_t **data);
    static double ParseDecimal(const wchar_t **data);

  private:
    // The same routines over UTF-8 text, so narrow text is read where it lies
    // instead of being copied into wide text first.
    static bool SkipWhitespace(const char **data);
    static bool ExtractString(const char **data, std::wstring &str);
    static double ParseInt(const char **data);
    static double ParseDecimal(const char **data);
    template <typename Char> static JSONValue *ParseText(const Char *data);

    JSON() {}
};

#endif

#include "scores_json.h"

#include <memory>

#include "JSONValue.h"

namespace scoreserver {

namespace {

// Names hold codes 1 to 127 only, so widening byte by byte is exact.
std::wstring widen(const std::string &text) {
    std::wstring wide;
    for (unsigned char c : text)
        wide += static_cast<wchar_t>(c);
    return wide;
}

JSONValue *entry_value(const Entry &entry) {
    JSONObject members;
    members[L"name"] = new JSONValue(widen(entry.name));
    members[L"score"] = new JSONValue(widen(std::to_string(entry.score)));
    return new JSONValue(members);
}

} // namespace

std::string scores_document(const std::vector<Entry> &entries) {
    JSONArray list;
    for (const Entry &entry : entries)
        list.push_back(entry_value(entry));
    JSONObject root_members;
    root_members[L"scores"] = new JSONValue(list);
    std::unique_ptr<JSONValue> root(new JSONValue(root_members));
    return to_utf8(root->Stringify());
}

std::string to_utf8(const std::wstring &text) {
    std::string out;
    for (wchar_t wc : text) {
        long code = static_cast<long>(wc);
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
    return out;
}

} // namespace scoreserver

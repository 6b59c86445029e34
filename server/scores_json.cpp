#include "scores_json.h"

#include <memory>

#include "JSONValue.h"
#include "text_conversion.h"

namespace scoreserver {

namespace {

// Names hold codes 1 to 127 only, so widening byte by byte is exact.
std::wstring widen(const std::string &text) {
    std::wstring wide;
    for (unsigned char c : text)
        wide += static_cast<wchar_t>(c);
    return wide;
}

JSONValue *entry_value(const Entry &entry, const std::string &empty_name) {
    JSONObject members;
    members[L"name"] = new JSONValue(widen(entry.name.empty() ? empty_name : entry.name));
    members[L"score"] = new JSONValue(widen(std::to_string(entry.score)));
    return new JSONValue(members);
}

} // namespace

std::string scores_document(const std::vector<Entry> &entries, const std::string &empty_name) {
    JSONArray list;
    for (const Entry &entry : entries)
        list.push_back(entry_value(entry, empty_name));
    JSONObject root_members;
    root_members[L"scores"] = new JSONValue(list);
    std::unique_ptr<JSONValue> root(new JSONValue(root_members));
    return utf8_from_wide(root->Stringify());
}

} // namespace scoreserver

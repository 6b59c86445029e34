/*
 * Builds the server's JSON answers as trees of JSONValue nodes. Each helper fills a JSONObject
 * with heap-allocated values, and document_of wraps the root object and serialises it to UTF-8.
 * Numbers are written as decimal strings with std::to_string, and all text is widened byte by byte
 * before it enters the tree.
 */
#include "scores_json.h"

#include <memory>

#include "JSONValue.h"
#include "protocol.h"
#include "text_conversion.h"

namespace scoreserver {

namespace {

// Names hold codes 1 to 127 only, so widening byte by byte is exact.
std::wstring widen(const std::string &text) {
    std::wstring wide;
    // Each byte becomes one wchar_t with the same value.
    for (unsigned char c : text)
        wide += static_cast<wchar_t>(c);
    return wide;
}

JSONValue *entry_value(const Entry &entry, const std::string &empty_name) {
    JSONObject members;
    // An empty stored name is replaced by empty_name, while any other name passes through
    // unchanged.
    members[L"name"] = new JSONValue(widen(entry.name.empty() ? empty_name : entry.name));
    members[L"score"] = new JSONValue(widen(std::to_string(entry.score)));
    members[L"id"] = new JSONValue(widen(entry.public_id));
    // verified is the only member written as a JSON boolean rather than a string.
    members[L"verified"] = new JSONValue(entry.verified);
    return new JSONValue(members);
}

std::string document_of(const JSONObject &members) {
    std::unique_ptr<JSONValue> root(new JSONValue(members));
    // Stringify produces wide text, which utf8_from_wide turns back into bytes for the answer
    // body.
    return utf8_from_wide(root->Stringify());
}

} // namespace

std::string scores_document(const std::vector<Entry> &entries, const std::string &empty_name) {
    JSONArray list;
    for (const Entry &entry : entries)
        list.push_back(entry_value(entry, empty_name));
    JSONObject root_members;
    root_members[L"scores"] = new JSONValue(list);
    return document_of(root_members);
}

std::string page_document(long long offset, const std::vector<Entry> &entries,
                          const std::string &empty_name) {
    JSONArray list;
    for (const Entry &entry : entries)
        list.push_back(entry_value(entry, empty_name));
    JSONObject root_members;
    // For example, offset 20 gives "offset":"20", a string like the scores.
    root_members[L"offset"] = new JSONValue(widen(std::to_string(offset)));
    root_members[L"scores"] = new JSONValue(list);
    return document_of(root_members);
}

std::string ticket_document(const Ticket &ticket) {
    JSONObject members;
    // Member names come from the protocol constants rather than literals, unlike the other
    // documents here.
    members[widen(protocol::ticket_round_member)] = new JSONValue(widen(ticket.round));
    members[widen(protocol::ticket_seed_member)] =
        new JSONValue(widen(std::to_string(ticket.seed)));
    members[widen(protocol::ticket_rules_member)] =
        new JSONValue(widen(std::to_string(ticket.rules)));
    return document_of(members);
}

std::string round_document(const StoredRound &round) {
    JSONObject members;
    members[L"name"] = new JSONValue(widen(round.name));
    members[L"score"] = new JSONValue(widen(std::to_string(round.score)));
    members[L"seed"] = new JSONValue(widen(std::to_string(round.seed)));
    members[L"rules"] = new JSONValue(widen(std::to_string(round.rules)));
    // The round's log is written as it was stored, as one string member.
    members[L"log"] = new JSONValue(widen(round.log));
    return document_of(members);
}

} // namespace scoreserver

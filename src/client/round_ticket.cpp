#include "round_ticket.h"

#include <cstring>

#include "JSON.h"
#include "protocol.h"

namespace {

// Decimal digits without a leading zero (but "0"), at most `max` in value.
bool read_decimal(const std::wstring &text, std::uint64_t max, std::uint64_t &value) {
    if (text.empty() || text.size() > 10 || (text[0] == L'0' && text.size() > 1))
        return false;
    value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value <= max;
}

// The string member `key` of `members`; null when there is none or it is not
// a string.
const std::wstring *string_member(const JSONObject &members, const char *key) {
    const auto found = members.find(std::wstring(key, key + std::strlen(key)));
    if (found == members.end() || !found->second->IsString())
        return nullptr;
    return &found->second->AsString();
}

bool read_members(const JSONObject &members, RoundTicket &ticket) {
    const std::wstring *round = string_member(members, protocol::ticket_round_member);
    const std::wstring *seed = string_member(members, protocol::ticket_seed_member);
    const std::wstring *rules = string_member(members, protocol::ticket_rules_member);
    if (!round || !seed || !rules)
        return false;
    std::uint64_t seed_value = 0, rules_value = 0;
    if (!read_decimal(*seed, 4294967295u, seed_value) || !read_decimal(*rules, 999999, rules_value))
        return false;
    std::string round_id;
    for (wchar_t c : *round) {
        if (c < 0 || c > 127) // narrowed, it could pass for a digit
            return false;
        round_id += static_cast<char>(c);
    }
    if (!is_round_id(round_id))
        return false;
    ticket.round = round_id;
    ticket.seed = static_cast<std::uint32_t>(seed_value);
    ticket.rules = static_cast<int>(rules_value);
    return true;
}

} // namespace

bool is_round_id(const std::string &text) {
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool read_round_ticket(const std::string &body, RoundTicket &ticket) {
    // The parser reads up to the first zero byte; what follows it would go
    // unseen.
    if (body.find('\0') != std::string::npos)
        return false;
    JSONValue *root = JSON::Parse(body.c_str());
    if (!root)
        return false;
    const bool read = root->IsObject() && read_members(root->AsObject(), ticket);
    delete root;
    return read;
}

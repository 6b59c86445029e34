/*
 * Turns a WatchableRound into file text and back: a JSON object whose members are all strings,
 * namely name, score, seed, an optional skip, rules and log. Writing builds a JSONObject and
 * stringifies it as UTF-8 with a closing newline; reading parses the text, checks each member in a
 * fixed order and fills the round, leaving the reason of the first failure. round_replays then
 * plays the log again and checks the round ends with a hit on its last frame and the stated score.
 */
#include "watchable_round.h"

#include <climits>
#include <memory>

#include "JSON.h"
#include "name_rule.h"
#include "text_conversion.h"

namespace {

const wchar_t *const name_member = L"name";
const wchar_t *const score_member = L"score";
const wchar_t *const seed_member = L"seed";
const wchar_t *const rules_member = L"rules";
const wchar_t *const log_member = L"log";
const wchar_t *const skip_member = L"skip";

// Decimal digits only (no sign, space or point), at most `highest`.
bool read_decimal(const std::wstring &text, std::uint64_t highest, std::uint64_t &value) {
    // Twenty digits is the most a 64-bit value can have; longer text is refused before the loop.
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        // Refuses before overflowing: with highest 2147483647 and value 214748364, digit 7 passes
        // since (2147483647 - 7) / 10 is 214748364, but digit 8 fails since (2147483647 - 8) / 10
        // is 214748363.
        if (value > (highest - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// The member's string, or null when it is missing or not a string.
const std::wstring *string_member(const JSONObject &members, const wchar_t *key) {
    const auto found = members.find(key);
    if (found == members.end() || !found->second->IsString())
        return nullptr;
    return &found->second->AsString();
}

bool name_allowed(const std::wstring &name) {
    if (name.size() > protocol::max_name_length)
        return false;
    // A negative wide character is refused before the cast could turn it into a large code.
    for (wchar_t c : name)
        if (c < 0 || !protocol::name_code_allowed(static_cast<unsigned>(c)))
            return false;
    return true;
}

std::wstring wide_from_ascii(const std::string &text) {
    return std::wstring(text.begin(), text.end());
}

bool read_members(const JSONObject &members, RoundSource source, WatchableRound &round,
                  std::string &reason) {
    // Members are checked in a fixed order, name, score, seed, skip, rules, log; the first failure
    // sets reason and stops, with the fields read so far left in round.
    const std::wstring *name = string_member(members, name_member);
    if (!name || !name_allowed(*name)) {
        reason = "the name is missing or not one the Hall of Fame takes";
        return false;
    }
    round.name = utf8_from_wide(*name);

    std::uint64_t number = 0;
    const std::wstring *score = string_member(members, score_member);
    if (!score || !read_decimal(*score, INT_MAX, number)) {
        reason = "the score is missing or not a number from 0 to 2147483647";
        return false;
    }
    round.score = static_cast<int>(number);

    const std::wstring *seed = string_member(members, seed_member);
    if (!seed || !read_decimal(*seed, UINT32_MAX, number)) {
        reason = "the seed is missing or not a number from 0 to 4294967295";
        return false;
    }
    round.origin.seed = static_cast<std::uint32_t>(number);

    round.origin.draws_before = 0;
    // draws_before stays 0 unless the text comes from a file; from any other source a skip member
    // is ignored.
    const auto skip = members.find(skip_member);
    if (source == RoundSource::file && skip != members.end()) {
        if (!skip->second->IsString() ||
            !read_decimal(skip->second->AsString(), max_skipped_draws, round.origin.draws_before)) {
            reason = "the skip is not a number from 0 to 1000000000";
            return false;
        }
    }

    const std::wstring *rules = string_member(members, rules_member);
    // Only the current rules version is taken; any other value, a valid number or not, gives the
    // same reason.
    if (!rules || !read_decimal(*rules, INT_MAX, number) ||
        number != static_cast<std::uint64_t>(current_rules_version)) {
        reason = "unknown rules version";
        return false;
    }
    round.rules = static_cast<int>(number);

    const std::wstring *log = string_member(members, log_member);
    if (!log) {
        reason = "log malformed: missing";
        return false;
    }
    // base64url is ASCII; anything else cannot be a log.
    for (wchar_t c : *log)
        if (c < 0 || c > 127) {
            reason = "log malformed: not base64url text";
            return false;
        }
    // The log was just checked to be ASCII, so each wide character narrows to the same byte.
    return protocol::read_round_log_text(std::string(log->begin(), log->end()), round.log, reason);
}

} // namespace

bool watchable_round_text(const WatchableRound &round, std::string &text) {
    const std::optional<std::string> log = protocol::round_log_text(round.log);
    // Refused when the log cannot be put as text or the skip is above what read_members accepts
    // back.
    if (!log || round.origin.draws_before > max_skipped_draws)
        return false;
    JSONObject members;
    members[name_member] = new JSONValue(wide_from_ascii(round.name));
    members[score_member] = new JSONValue(wide_from_ascii(std::to_string(round.score)));
    members[seed_member] = new JSONValue(wide_from_ascii(std::to_string(round.origin.seed)));
    // A skip of 0 is left out; the reader takes a missing skip as 0.
    if (round.origin.draws_before > 0)
        members[skip_member] =
            new JSONValue(wide_from_ascii(std::to_string(round.origin.draws_before)));
    members[rules_member] = new JSONValue(wide_from_ascii(std::to_string(round.rules)));
    members[log_member] = new JSONValue(wide_from_ascii(*log));
    // The object owns the member nodes and deletes them when this function returns.
    const JSONValue object(std::move(members));
    // Members come out in the object's key order, and one newline ends the text.
    text = utf8_from_wide(object.Stringify()) + "\n";
    return true;
}

bool read_watchable_round(const std::string &text, RoundSource source, WatchableRound &round,
                          std::string &reason) {
    round = WatchableRound();
    // The size is checked before any parsing, so an oversized text costs no parsing work.
    if (text.size() > max_watchable_round_bytes) {
        reason = "over 128 KiB";
        return false;
    }
    // The parser reads up to the first zero byte; text past one would be
    // left unread.
    std::unique_ptr<JSONValue> root(text.find('\0') == std::string::npos ? JSON::Parse(text.c_str())
                                                                         : nullptr);
    if (!root || !root->IsObject()) {
        reason = "not a JSON object";
        return false;
    }
    if (read_members(root->AsObject(), source, round, reason))
        return true;
    // On a failure only the name survives, and only when it was read before the failing member;
    // otherwise it is empty.
    const std::string name = round.name;
    round = WatchableRound();
    round.name = name;
    return false;
}

bool round_replays(const WatchableRound &round, std::string &reason) {
    // The log is played again from the round's origin under its rules; only a hit on the last
    // frame with the stated score passes.
    const ReplayOutcome outcome = replay_round(round.origin, round.log, round.rules);
    if (outcome.ending != ReplayOutcome::hit_on_last_frame) {
        reason = refusal_reason(outcome.ending);
        return false;
    }
    if (outcome.score != round.score) {
        reason = "score differs";
        return false;
    }
    return true;
}

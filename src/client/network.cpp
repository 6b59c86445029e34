#include "network.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>
#include <sys/random.h>

#include "JSON.h"
#include "http_exchange.h"
#include "outbox.h"
#include "protocol.h"
#include "reachability.h"
#include "text_conversion.h"

namespace {

using protocol::get_scores_path;
using protocol::is_highscore_path;
using protocol::new_round_path;
using protocol::replay_path;
using protocol::send_score_path;

// One field of a form body: "key=value", the value form-encoded.
std::string form_field(const char *key, const std::string &value) {
    return std::string(key) + "=" + form_encode(value);
}

// The list holds at most this many entries; the rest of a longer one is left
// unread.
const std::size_t max_board_entries = 65535;

// Re-sends of waiting submissions on one occasion.
const std::size_t max_resends = 10;

void print_connection_error(int status) {
    std::cout << "Error " << status << "! Could not connect to the interwebs!";
}

void print_submitted(int score) {
    std::cout << "Score of " << score << " submitted successfully!\n";
}

// 128 random bits from the kernel, as 32 lower-case hexadecimal digits. They
// tell the server that a re-sent submission is one it may already hold.
std::string new_submission_id() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled < sizeof bytes) { // a kernel without getrandom
        std::random_device device;
        for (unsigned char &byte : bytes)
            byte = static_cast<unsigned char>(device());
    }
    static const char hex_digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        id += hex_digits[byte >> 4];
        id += hex_digits[byte & 0x0F];
    }
    return id;
}

// A server that answered at all but refuses the submission for good: sending
// it again cannot help. 408 and 429 ask for another try later.
bool refused_for_good(int status) {
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

// A "score" given as text is read like atoi reads it (white space, a sign,
// the leading digits); one given as a number counts by its whole part. Either
// way a value beyond the range of int stops at the nearest limit.
bool read_amount(const JSONValue &value, int &amount) {
    if (value.IsString()) {
        amount = leading_integer(value.AsString());
        return true;
    }
    if (value.IsNumber()) {
        const double number = value.AsNumber();
        if (std::isnan(number))
            amount = 0;
        else if (number >= static_cast<double>(INT_MAX))
            amount = INT_MAX;
        else if (number <= static_cast<double>(INT_MIN))
            amount = INT_MIN;
        else
            amount = static_cast<int>(number);
        return true;
    }
    return false;
}

// The longest public id of an entry the game takes.
const std::size_t max_replay_id_length = 64;

bool replay_id_allowed(const std::wstring &id) {
    if (id.empty() || id.size() > max_replay_id_length)
        return false;
    for (wchar_t c : id)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
              c == L'-' || c == L'_'))
            return false;
    return true;
}

// The public id of an entry the server says it re-played; empty for any other.
std::string replay_id_of(const JSONObject &members) {
    const auto verified = members.find(L"verified");
    const auto id = members.find(L"id");
    if (verified == members.end() || !verified->second->AsBool() || id == members.end() ||
        !replay_id_allowed(id->second->AsString()))
        return "";
    const std::wstring &text = id->second->AsString();
    return std::string(text.begin(), text.end());
}

// One entry of the list, or false for an entry the game cannot show.
bool read_entry(const JSONValue &entry, Score &result) {
    if (!entry.IsObject())
        return false;
    const JSONObject &members = entry.AsObject();
    const auto name = members.find(L"name");
    const auto amount = members.find(L"score");
    if (name == members.end() || amount == members.end() || !name->second->IsString())
        return false;
    if (!read_amount(*amount->second, result.amount))
        return false;
    result.name = utf8_from_wide(name->second->AsString());
    result.replay_id = replay_id_of(members);
    return true;
}

std::vector<Score> read_score_list(const JSONValue &root) {
    std::vector<Score> result;
    if (!root.IsObject())
        return result;
    const JSONObject &members = root.AsObject();
    const auto list = members.find(L"scores");
    if (list == members.end() || !list->second->IsArray())
        return result;
    const JSONArray &entries = list->second->AsArray();
    const std::size_t read = std::min(entries.size(), max_board_entries);
    for (std::size_t i = 0; i < read; ++i) {
        Score score;
        if (read_entry(*entries[i], score))
            result.push_back(score);
    }
    return result;
}

} // namespace

std::string itos(int value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string wstos(const std::wstring &to_convert) {
    std::string result;
    for (std::size_t i = 1; i + 1 < to_convert.size(); ++i)
        result += static_cast<char>(to_convert[i] & 0xFF);
    return result;
}

HighScoreAnswer ask_is_highscore(int score) {
    const HttpOutcome outcome =
        post_form(is_highscore_path, form_field(protocol::score_field, itos(score)));
    if (outcome.status == 200)
        return outcome.body.find("true") != std::string::npos ? HighScoreAnswer::yes
                                                              : HighScoreAnswer::no;
    print_connection_error(outcome.status);
    std::cout << std::endl;
    if (outcome.status == invalid_response || outcome.status == connection_failed)
        return HighScoreAnswer::unreachable;
    return HighScoreAnswer::no;
}

bool is_highscore(int score) {
    return ask_is_highscore(score) == HighScoreAnswer::yes;
}

bool may_ask_for_round_ticket() {
    return !server_out_of_reach_lately();
}

std::optional<RoundTicket> ask_new_round(int rules_version) {
    if (!may_ask_for_round_ticket())
        return std::nullopt;
    const HttpOutcome outcome = post_form(new_round_path, "");
    if (outcome.status == 404) // a server without tickets: its rounds go unverified
        return std::nullopt;
    if (outcome.status != 200) {
        print_connection_error(outcome.status);
        std::cout << std::endl;
        return std::nullopt;
    }
    RoundTicket ticket;
    if (!read_round_ticket(outcome.body, ticket)) {
        std::cout << "Failed to read the round ticket! The round is not verified." << std::endl;
        return std::nullopt;
    }
    if (ticket.rules != rules_version) {
        std::cout << "The round ticket is for rules " << ticket.rules << ", not " << rules_version
                  << "! The round is not verified." << std::endl;
        return std::nullopt;
    }
    return ticket;
}

int send_score(std::string name, int score, const std::optional<VerifiedRound> &verified) {
    std::string form = form_field(protocol::name_field, name) + "&" +
                       form_field(protocol::score_field, itos(score)) + "&" +
                       form_field(protocol::id_field, new_submission_id());
    if (verified)
        form += "&" + form_field(protocol::round_field, verified->round) + "&" +
                form_field(protocol::log_field, verified->log);
    const HttpOutcome outcome = post_form(send_score_path, form);
    if (outcome.status == 200) {
        print_submitted(score);
        send_outbox();
        return fate::saved;
    }
    print_connection_error(outcome.status);
    std::cout << "\n";
    if (refused_for_good(outcome.status))
        return fate::refused;
    return keep_in_outbox(form) ? fate::kept : fate::lost;
}

void send_outbox() {
    const std::vector<OutboxEntry> waiting = outbox_entries(max_resends);
    std::vector<std::string> settled;
    for (const OutboxEntry &entry : waiting) {
        const HttpOutcome outcome = post_form(send_score_path, entry.form);
        if (outcome.status == 200) {
            print_submitted(entry.score);
        } else {
            print_connection_error(outcome.status);
            std::cout << "\n";
        }
        if (outcome.status != 200 && !refused_for_good(outcome.status))
            break; // the server is out of reach: the rest waits for the next occasion
        settled.push_back(entry.form);
    }
    if (!settled.empty())
        remove_from_outbox(settled);
}

std::vector<Score> get_scores() {
    const HttpOutcome outcome = get(get_scores_path);
    if (outcome.status != 200) {
        print_connection_error(outcome.status);
        std::cout << std::endl;
        return {Score{"Failed to connect!", 0}};
    }
    return scores_from_body(outcome.body);
}

std::vector<Score> scores_from_body(const std::string &body) {
    JSONValue *root = JSON::Parse(body.c_str());
    if (!root) {
        std::cout << "Failed to parse JSON data!\n";
        return {};
    }
    std::vector<Score> result = read_score_list(*root);
    delete root;
    return result;
}

bool get_replay(const std::string &replay_id, std::string &answer) {
    const std::string path = std::string(replay_path) + "?id=" + form_encode(replay_id);
    HttpOutcome outcome = get(path.c_str());
    if (outcome.status != 200) {
        print_connection_error(outcome.status);
        std::cout << std::endl;
        return false;
    }
    answer = std::move(outcome.body);
    return true;
}

#include "network.h"

#include <SFML/Network/Http.hpp>
#include <climits>
#include <cmath>
#include <iostream>
#include <sstream>

#include "JSON.h"
#include "http_exchange.h"
#include "text_conversion.h"

namespace {

const char *const is_highscore_path = "games/glorbix/is_highscore.php";
const char *const send_score_path = "games/glorbix/send_score.php";
const char *const get_scores_path = "games/glorbix/get_scores.php";

void print_connection_error(int status) {
    std::cout << "Error " << status << "! Could not connect to the interwebs!";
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
    for (const JSONValue *entry : list->second->AsArray()) {
        Score score;
        if (read_entry(*entry, score))
            result.push_back(score);
    }
    return result;
}

sf::Http::Request form_post(const char *path, const std::string &body) {
    return sf::Http::Request(path, sf::Http::Request::Post, body);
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

bool is_highscore(int score) {
    const HttpOutcome outcome = exchange(form_post(is_highscore_path, "score=" + itos(score)));
    if (outcome.status == sf::Http::Response::Ok)
        return outcome.body.find("true") != std::string::npos;
    print_connection_error(outcome.status);
    std::cout << std::endl;
    return false;
}

void send_score(std::string name, int score) {
    const std::string body = "name=" + form_encode(name) + "&score=" + itos(score);
    const HttpOutcome outcome = exchange(form_post(send_score_path, body));
    if (outcome.status == sf::Http::Response::Ok) {
        std::cout << "Score of " << score << " submitted successfully!\n";
    } else {
        print_connection_error(outcome.status);
        std::cout << "\n";
    }
}

std::vector<Score> get_scores() {
    const HttpOutcome outcome =
        exchange(sf::Http::Request(get_scores_path, sf::Http::Request::Get));
    if (outcome.status != sf::Http::Response::Ok) {
        print_connection_error(outcome.status);
        std::cout << std::endl;
        return {Score{"Failed to connect!", 0}};
    }
    JSONValue *root = JSON::Parse(outcome.body.c_str());
    if (!root) {
        std::cout << "Failed to parse JSON data!\n";
        return {};
    }
    std::vector<Score> result = read_score_list(*root);
    delete root;
    return result;
}

// The checks on what a client sends: form bodies, names and scores.
#pragma once

#include <map>
#include <string>

#include "name_rule.h"

namespace scoreserver {

using protocol::max_name_length;

using FormFields = std::map<std::string, std::string>;

// Decodes an application/x-www-form-urlencoded body ("+" is a space, "%XX"
// a byte) into its fields. Only the names in `required` and `optional` are
// taken; each of them may appear once, and every required one must. Returns
// false with a one-line `reason`.
bool parse_form(const std::string &body, std::initializer_list<const char *> required,
                std::initializer_list<const char *> optional, FormFields &fields,
                std::string &reason);

// A score is one or more decimal digits, 0 to 2147483647, nothing else.
bool parse_score(const std::string &text, int &score, std::string &reason);

// A name is 0 to 20 characters of codes 1 to 127.
bool check_name(const std::string &name, std::string &reason);

// A submission id is exactly 32 lowercase hexadecimal digits: the game draws
// one per score so that a submission sent twice is stored once.
bool check_id(const std::string &id, std::string &reason);

// An entry's public id on the board is 16 lowercase hexadecimal digits.
bool check_public_id(const std::string &id);

} // namespace scoreserver

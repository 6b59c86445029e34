// The checks on what a client sends: form bodies, names and scores.
#pragma once

#include <map>
#include <string>

namespace scoreserver {

constexpr std::size_t max_name_length = 20;

using FormFields = std::map<std::string, std::string>;

// Decodes an application/x-www-form-urlencoded body ("+" is a space, "%XX"
// a byte) into its fields. Only the names in `allowed` are taken; every one
// of them must appear exactly once. Returns false with a one-line `reason`.
bool parse_form(const std::string &body, std::initializer_list<const char *> allowed,
                FormFields &fields, std::string &reason);

// A score is one or more decimal digits, 0 to 2147483647, nothing else.
bool parse_score(const std::string &text, int &score, std::string &reason);

// A name is 0 to 20 characters of codes 1 to 127.
bool check_name(const std::string &name, std::string &reason);

} // namespace scoreserver

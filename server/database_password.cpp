#include "database_password.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "hex_digits.h"

namespace scoreserver {

namespace {

const char *const mask = "***";

// Where a password is written in a location, and what it reads as.
struct Password {
    std::size_t begin, end; // of its text in the location
    std::string decoded;
};

std::string percent_decoded(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_uri(const std::string &location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// postgresql://USER:PASSWORD@HOST/DATABASE?KEY=VALUE&... as libpq reads it:
// the user part ends at the first "@" before any "/", the password at the
// first ":" in it; the query's keys are percent-decoded.
std::vector<Password> uri_passwords(const std::string &uri) {
    std::vector<Password> found;
    std::size_t start = uri.find("://") + 3;
    std::size_t at = uri.find_first_of("@/", start);
    std::size_t host = start;
    if (at != std::string::npos && uri[at] == '@') {
        std::size_t colon = uri.find(':', start);
        if (colon < at)
            found.push_back(
                {colon + 1, at, percent_decoded(uri.substr(colon + 1, at - colon - 1))});
        host = at + 1;
    }
    std::size_t query = uri.find('?', host);
    for (std::size_t begin = query; begin != std::string::npos && begin < uri.size();) {
        ++begin; // past "?" or "&"
        std::size_t end = std::min(uri.find('&', begin), uri.size());
        std::size_t equals = uri.find('=', begin);
        if (equals < end && percent_decoded(uri.substr(begin, equals - begin)) == "password")
            found.push_back(
                {equals + 1, end, percent_decoded(uri.substr(equals + 1, end - equals - 1))});
        begin = end;
    }
    return found;
}

// KEY=VALUE KEY='VALUE' ... as libpq reads it: blanks around "=", a value
// in single quotes or up to the next blank, backslash escaping a character.
std::vector<Password> setting_passwords(const std::string &text) {
    std::vector<Password> found;
    auto blank = [&](std::size_t i) {
        return i < text.size() && std::isspace(static_cast<unsigned char>(text[i]));
    };
    std::size_t i = 0;
    for (;;) {
        while (blank(i))
            ++i;
        std::size_t key = i;
        while (i < text.size() && text[i] != '=' && !blank(i))
            ++i;
        std::string name = text.substr(key, i - key);
        while (blank(i))
            ++i;
        if (name.empty() || i >= text.size() || text[i] != '=')
            return found; // not (or no more) settings
        ++i;
        while (blank(i))
            ++i;
        std::size_t begin = i;
        bool quoted = i < text.size() && text[i] == '\'';
        std::string value;
        for (i += quoted; i < text.size(); ++i) {
            if (quoted ? text[i] == '\'' : blank(i))
                break;
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            value += text[i];
        }
        i += quoted && i < text.size();
        if (name == "password")
            found.push_back({begin, i, value});
    }
}

std::vector<Password> passwords_in(const std::string &location) {
    return is_uri(location) ? uri_passwords(location) : setting_passwords(location);
}

void replace_all(std::string &text, const std::string &what, const std::string &with) {
    if (what.empty())
        return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

std::string masked_location(const std::string &location) {
    std::string masked = location;
    std::vector<Password> passwords = passwords_in(location);
    // From the last, so that the earlier ones stay where they are.
    for (auto p = passwords.rbegin(); p != passwords.rend(); ++p)
        masked.replace(p->begin, p->end - p->begin, mask);
    return masked;
}

std::string without_password(const std::string &text, const std::string &location) {
    std::vector<Password> passwords = passwords_in(location);
    if (passwords.empty())
        return text;
    std::string out = text;
    replace_all(out, location, masked_location(location));
    std::vector<std::string> secrets;
    for (const Password &p : passwords) {
        secrets.push_back(location.substr(p.begin, p.end - p.begin));
        secrets.push_back(p.decoded);
    }
    // The longest first: a shorter one may be a part of it.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    for (const std::string &secret : secrets)
        replace_all(out, secret, mask);
    return out;
}

} // namespace scoreserver

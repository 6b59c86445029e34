/*
 * Turns values into the text that admin output shows: names made safe for a terminal, the current
 * time in UTC, the user who runs the process, and JSON string literals. The functions share no
 * state, and none calls another except os_user, which goes through the private user_name lookup.
 */
#include "admin_text.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace scoreserver {

std::string escaped(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            // Five bytes hold a backslash, an x, two hex digits and the terminating NUL; ESC (27),
            // for example, becomes \x1b.
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string utc_now_text() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

namespace {

std::string user_name(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, so the buffer then falls back to 16384
    // bytes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // getpwuid_r returns 0 with found left null when the uid has no entry, and then the name is
    // the number itself, such as "1001".
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

} // namespace

std::string os_user() {
    std::string user = user_name(getuid());
    // Run through sudo by root: the person behind it too.
    const char *by = std::getenv("SUDO_USER");
    // The note is added only when the real uid is 0 and SUDO_USER is set and non-empty.
    if (getuid() == 0 && by && *by)
        user += " (sudo by " + std::string(by) + ")";
    return user;
}

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char code[7];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace scoreserver

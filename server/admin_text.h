// Text as `glorbix-server admin` writes it: names fit for a terminal, times,
// the user who ran it, JSON strings.
#pragma once

#include <string>

namespace scoreserver {

// `text` with every byte that a terminal could take for a command (codes 0
// to 31, 127 and above) written \xNN, and a backslash as \\, so that a name
// holding ESC or a tab shows as what it is and keeps to its column.
std::string escaped(const std::string &text);

// Now, in UTC: 2026-01-31T23:59:59Z.
std::string utc_now_text();

// The name of the operating-system user running this process (its real
// user id), or the id's number when it has no name; for root run through
// sudo, "root (sudo by NAME)" from sudo's SUDO_USER.
std::string os_user();

// `text` as a JSON string, quotes included; control characters as \u00XX.
std::string json_string(const std::string &text);

} // namespace scoreserver

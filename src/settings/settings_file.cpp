/*
 * Reads and writes the player's settings file. configure_settings_from_environment must run first
 * to set settings_path. load_settings then resets settings to the defaults, refuses a folder
 * others could change, reads the bounded text and passes it to read_settings_text. That function
 * gives each "name = value" line to a LineReader and reports faults through a callback, which
 * load_settings caps at max_complaints. save_settings makes and checks the private folder, then
 * writes settings_text through replace_file.
 */
#include "settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "key_names.h"
#include "private_folder.h"
#include "regular_file.h"
#include "server_address.h"

// Stays empty when no absolute folder is known. load_settings then keeps the defaults, and
// save_settings returns false.
std::string settings_path;

namespace {

// A few hundred bytes are enough for every setting; a bigger file is not
// the game's.
const std::size_t max_settings_bytes = 64 * 1024;
// Lines of complaint about one file; the rest are counted in one more line.
const int max_complaints = 10;

const char *const first_comment =
    "# Glorbix settings, written by the Options screen (O on the menu). A value\n"
    "# the game cannot read is left at its default, with a line on standard error.\n";

// Removes spaces, tabs and carriage returns at both ends, so a file with CRLF line endings reads
// the same: " \tvolume = 5\r" becomes "volume = 5". An all-blank line gives "".
std::string trimmed(const std::string &text) {
    const char *blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Only ASCII A to Z are lowered; other bytes, UTF-8 among them, are kept as they are.
std::string lower_case(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Tab counts as a control character. Values are trimmed before this check, so only a tab inside a
// value, as in "a\tb", is refused.
bool has_control_character(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Case does not matter, so "Yes" and "ON" both mean on. Any other word returns false and leaves
// `on` as it was.
bool read_switch(const std::string &value, bool &on) {
    const std::string word = lower_case(value);
    for (const char *yes : {"on", "true", "yes", "1"})
        if (word == yes) {
            on = true;
            return true;
        }
    for (const char *no : {"off", "false", "no", "0"})
        if (word == no) {
            on = false;
            return true;
        }
    return false;
}

// At most three digits are allowed, so `read` cannot overflow. No sign or space is accepted. "101"
// passes the digit check but fails the range check, and "0100" is too long.
bool read_volume(const std::string &value, int &volume) {
    if (value.empty() || value.size() > 3)
        return false;
    int read = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
        read = read * 10 + (c - '0');
    }
    if (read < lowest_volume || read > highest_volume)
        return false;
    volume = read;
    return true;
}

// This function and read_ca_file leave their target unchanged on a bad value, so the value the
// Settings already had stays.
bool read_server(const std::string &value, std::string &server) {
    if (!server_value_valid(value))
        return false;
    server = value;
    return true;
}

bool read_ca_file(const std::string &value, std::string &path) {
    if (!ca_file_value_valid(value))
        return false;
    path = value;
    return true;
}

// `text` in quotes for a line on stderr: at most 60 characters of it, and
// no control character that could play tricks on a terminal.
std::string quoted(const std::string &text) {
    const std::size_t longest = 60;
    std::string shown = text.substr(0, longest);
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return "\"" + shown + (text.size() > longest ? "...\"" : "\"");
}

const char *switch_word(bool on) {
    return on ? "on" : "off";
}

// One line of the file, read into `into`; what is wrong with it, or "".
class LineReader {
  public:
    explicit LineReader(Settings &into) : into_(into) {}

    // The control-character check comes before any name is matched. Names must match exactly, with
    // their case, unlike key names in values. Each good line overwrites what an earlier line with
    // the same name set, so the last good line wins.
    std::string read(const std::string &name, const std::string &value) {
        if (has_control_character(value))
            return "the value of " + quoted(name) + " holds control characters; " + fallback(name);
        for (int given = 0; given < action::count; ++given)
            if (name == std::string("key_") + action_word(given))
                return read_key(name, value, given);
        if (name == "cookie_symbols")
            return read_switch(value, into_.cookie_symbols) ? "" : not_a_switch(name, value);
        if (name == "fullscreen")
            return read_switch(value, into_.fullscreen) ? "" : not_a_switch(name, value);
        if (name == "volume")
            return read_volume(value, into_.volume)
                       ? ""
                       : "volume " + quoted(value) + " is not a whole number from 0 to 100; " +
                             fallback(name);
        if (name == "server")
            return read_server(value, into_.server)
                       ? ""
                       : "server " + quoted(value) +
                             " is not an address like http://host:port or https://host:port; " +
                             fallback(name);
        if (name == "ca_file")
            return read_ca_file(value, into_.ca_file)
                       ? ""
                       : "ca_file " + quoted(value) + " is not a path from / or ~/; " +
                             fallback(name);
        return "no setting is called " + quoted(name) + "; the line is left out";
    }

  private:
    // A named key is stored even when another action already has it. read_settings_text checks for
    // shared keys once every line has been read.
    std::string read_key(const std::string &name, const std::string &value, int given) {
        sf::Keyboard::Key key;
        if (!key_from_name(value, key))
            return name + " " + quoted(value) + " is not the name of a key; " + fallback(name);
        if (key_reserved(key))
            return name + " " + key_name(key) + " keeps a job of its own; " + fallback(name);
        into_.keys[given] = key;
        return "";
    }

    static std::string not_a_switch(const std::string &name, const std::string &value) {
        return name + " " + quoted(value) + " is neither on nor off; " + fallback(name);
    }

    // What is used instead of a malformed value.
    static std::string fallback(const std::string &name) {
        const Settings defaults;
        for (int given = 0; given < action::count; ++given)
            if (name == std::string("key_") + action_word(given))
                return key_name(defaults.keys[given]) + " is used";
        if (name == "volume")
            return std::to_string(defaults.volume) + " is used";
        if (name == "cookie_symbols" || name == "fullscreen")
            return "off is used";
        if (name == "server")
            return "the default server is used";
        if (name == "ca_file")
            return "no file is used";
        return "the line is left out";
    }

    // Refers to the Settings being filled, which is the local `read` in read_settings_text, so the
    // reader must not outlive it.
    Settings &into_;
};

// True when no key is given to two actions.
bool keys_apart(const Settings &of) {
    for (int one = 0; one < action::count; ++one)
        for (int other = one + 1; other < action::count; ++other)
            if (of.keys[one] == of.keys[other])
                return false;
    return true;
}

void complain_about_file(const std::string &why) {
    std::fprintf(stderr, "glorbix: the settings file %s %s; the default settings are used\n",
                 settings_path.c_str(), why.c_str());
}

// Whether the file may be read: in a folder that nobody but the player can
// change, as another user's file could point the game at their server.
bool folder_trusted() {
    // When stat fails with ENOENT there is no folder to check, and read_regular_file then reports
    // the file as absent. Any other stat failure falls through to why_folder_is_not_private, the
    // same test save_settings applies.
    const std::string folder = folder_of(settings_path);
    struct stat seen;
    if (stat(folder.c_str(), &seen) != 0 && errno == ENOENT)
        return true; // a missing folder holds no file either
    const std::string why_not = why_folder_is_not_private(folder);
    if (why_not.empty())
        return true;
    std::fprintf(stderr,
                 "glorbix: the folder %s of the settings file %s; the default settings are used\n",
                 folder.c_str(), why_not.c_str());
    return false;
}

} // namespace

// An empty value is accepted and means the default server. Otherwise the address must parse; the
// parsed result in `scratch` is discarded.
bool server_value_valid(const std::string &value) {
    ServerSettings scratch;
    return value.empty() || parse_server_address(value, scratch);
}

// "~user/x" and relative paths are refused. A "~/" path is expanded only when the server is
// configured, by expanded_path.
bool ca_file_value_valid(const std::string &value) {
    return value.empty() || value[0] == '/' || value.compare(0, 2, "~/") == 0;
}

// XDG_CONFIG_HOME wins over HOME. With only HOME=/home/p, the path is
// /home/p/.config/glorbix/settings.ini.
void configure_settings_from_environment() {
    const char *config_home = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    // A relative folder would put the settings under whatever folder the game
    // was started from.
    if (config_home && config_home[0] == '/')
        settings_path = std::string(config_home) + "/glorbix/settings.ini";
    else if (home && home[0] == '/')
        settings_path = std::string(home) + "/.config/glorbix/settings.ini";
    else
        std::fprintf(stderr, "glorbix: neither XDG_CONFIG_HOME nor HOME names an absolute "
                             "folder; the settings are neither read nor kept\n");
}

// Starts from a default Settings, so a setting that is missing or bad keeps its default unless an
// earlier good line set it.
Settings read_settings_text(const std::string &text,
                            const std::function<void(const std::string &)> &complain) {
    Settings read;
    LineReader reader(read);
    std::istringstream lines(text);
    std::string line;
    // Numbers count every line, blank and comment lines included, so a complaint points at the
    // line the player sees in an editor.
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#' || content[0] == ';' || content[0] == '[')
            continue; // blank, a comment, or an ini section heading
        // The split is at the first '=', so "volume = 5 = 6" gives the value "5 = 6", which is
        // refused.
        const std::size_t equals = content.find('=');
        const std::string where = "line " + std::to_string(number) + ": ";
        if (equals == std::string::npos) {
            complain(where + "not \"name = value\"; the line is left out");
            continue;
        }
        const std::string fault =
            reader.read(trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1)));
        if (!fault.empty())
            complain(where + fault);
    }
    // All five keys go back to the defaults, not just the ones that clash. A file holding only
    // "key_up = Down" leaves down on its default Down, so both share Down and every key is reset.
    if (!keys_apart(read)) {
        complain("a key is given to two actions; every key is the default");
        const Settings defaults;
        std::copy(defaults.keys, defaults.keys + action::count, read.keys);
    }
    return read;
}

void load_settings() {
    // Reset first, so every early return below leaves the defaults in place instead of values from
    // an earlier load.
    settings = Settings();
    if (settings_path.empty() || !folder_trusted())
        return;
    std::string text;
    switch (read_regular_file(settings_path, text, max_settings_bytes)) {
    case Reading::absent:
        return;
    case Reading::not_a_file:
        complain_about_file("is not a regular file");
        return;
    case Reading::failed:
        complain_about_file(std::string("cannot be read: ") + std::strerror(errno));
        return;
    case Reading::read:
        break;
    }
    // A text longer than the limit is refused whole; no part of it is used.
    if (text.size() > max_settings_bytes) {
        complain_about_file("is larger than a settings file can be");
        return;
    }
    if (text.find('\0') != std::string::npos) {
        complain_about_file("is not text");
        return;
    }
    // Every fault is counted, but only the first ten are printed. With 13 faults, ten lines appear
    // followed by "3 more".
    int complaints = 0;
    settings = read_settings_text(text, [&complaints](const std::string &fault) {
        if (++complaints <= max_complaints)
            std::fprintf(stderr, "glorbix: the settings file %s, %s\n", settings_path.c_str(),
                         fault.c_str());
    });
    if (complaints > max_complaints)
        std::fprintf(stderr, "glorbix: the settings file %s has %d more faults like those\n",
                     settings_path.c_str(), complaints - max_complaints);
}

// The keys are written in the order up, down, left, right, pause, which reading does not depend
// on. Each name written is one LineReader knows, and an empty server or ca_file is written as
// "server = ", which reads back as empty.
std::string settings_text(const Settings &of) {
    std::string text = first_comment;
    text += "\n# Keys: the four directions and pause.\n";
    for (int given : {action::up, action::down, action::left, action::right, action::pause})
        text += std::string("key_") + action_word(given) + " = " + key_name(of.keys[given]) + "\n";
    text += "\n# A symbol inside each cookie: on or off.\n";
    text += std::string("cookie_symbols = ") + switch_word(of.cookie_symbols) + "\n";
    text += "\n# The sound effects' volume, 0 to 100.\n";
    text += "volume = " + std::to_string(of.volume) + "\n";
    text += "\n# Fullscreen: on or off.\n";
    text += std::string("fullscreen = ") + switch_word(of.fullscreen) + "\n";
    text += "\n# The high-score server (http://host:port or https://host:port; empty for\n"
            "# the default) and a PEM file of certificates to trust besides the system's.\n"
            "# GLORBIX_SERVER and GLORBIX_CA_FILE win over these.\n";
    text += "server = " + of.server + "\n";
    text += "ca_file = " + of.ca_file + "\n";
    return text;
}

// Each failure prints one line and returns false. errno is read straight after the call that
// failed, before anything else can change it.
bool save_settings() {
    if (settings_path.empty()) {
        std::fprintf(stderr, "glorbix: there is no settings file to keep the settings in\n");
        return false;
    }
    const std::string folder = folder_of(settings_path);
    if (!make_private_folder(folder)) {
        std::fprintf(stderr,
                     "glorbix: the settings' folder %s cannot be made: %s; the settings "
                     "are not kept\n",
                     folder.c_str(), std::strerror(errno));
        return false;
    }
    // The folder is checked again after it is made, with the same test load_settings applies
    // before it reads.
    const std::string why_not = why_folder_is_not_private(folder);
    if (!why_not.empty()) {
        std::fprintf(stderr, "glorbix: the settings' folder %s %s; the settings are not kept\n",
                     folder.c_str(), why_not.c_str());
        return false;
    }
    if (!replace_file(settings_path, settings_text(settings))) {
        std::fprintf(stderr, "glorbix: the settings file %s cannot be written: %s\n",
                     settings_path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

/*
 * Turns SFML key codes into the names the settings file uses, and back again. key_name builds the
 * name of a letter, digit, keypad digit or function key from its offset within its run, and looks
 * every other key up in named_keys. key_from_name works in reverse by naming each key code in turn
 * and comparing the names without case, so it accepts any name key_name gives for those codes.
 */
#include "key_names.h"

#include <cctype>

namespace {

using K = sf::Keyboard;

// The keys other than the letters, the digits, the keypad's digits and F1 to
// F15, whose names follow a pattern.
struct NamedKey {
    K::Key key;
    const char *name;
};
const NamedKey named_keys[] = {
    {K::Escape, "Escape"},
    {K::LControl, "LControl"},
    {K::LShift, "LShift"},
    {K::LAlt, "LAlt"},
    {K::LSystem, "LSystem"},
    {K::RControl, "RControl"},
    {K::RShift, "RShift"},
    {K::RAlt, "RAlt"},
    {K::RSystem, "RSystem"},
    {K::Menu, "Menu"},
    {K::LBracket, "LBracket"},
    {K::RBracket, "RBracket"},
    {K::Semicolon, "Semicolon"},
    {K::Comma, "Comma"},
    {K::Period, "Period"},
    {K::Quote, "Quote"},
    {K::Slash, "Slash"},
    {K::Backslash, "Backslash"},
    {K::Tilde, "Tilde"},
    {K::Equal, "Equal"},
    {K::Hyphen, "Hyphen"},
    {K::Space, "Space"},
    {K::Enter, "Enter"},
    {K::Backspace, "Backspace"},
    {K::Tab, "Tab"},
    {K::PageUp, "PageUp"},
    {K::PageDown, "PageDown"},
    {K::End, "End"},
    {K::Home, "Home"},
    {K::Insert, "Insert"},
    {K::Delete, "Delete"},
    {K::Add, "Add"},
    {K::Subtract, "Subtract"},
    {K::Multiply, "Multiply"},
    {K::Divide, "Divide"},
    {K::Left, "Left"},
    {K::Right, "Right"},
    {K::Up, "Up"},
    {K::Down, "Down"},
    {K::Pause, "Pause"},
};

// Bytes are cast to unsigned char before tolower, because tolower is undefined for the negative
// values that UTF-8 bytes take in a signed char. Strings of different lengths never match, so "up"
// does not match "Up2".
bool same_ignoring_case(const std::string &one, const std::string &other) {
    if (one.size() != other.size())
        return false;
    for (std::size_t i = 0; i < one.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(one[i])) !=
            std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    return true;
}

// The patterns in key_name rely on each run being consecutive in SFML's enum, A to Z for example.
bool in_range(K::Key key, K::Key first, K::Key last) {
    return key >= first && key <= last;
}

} // namespace

// Each name is the offset from the start of its run: F5 gives F5 - F1 + 1 = 5, so "F5"; Num3 gives
// "Num3"; Numpad0 gives "Numpad0".
std::string key_name(sf::Keyboard::Key key) {
    if (in_range(key, K::A, K::Z))
        return std::string(1, static_cast<char>('A' + (key - K::A)));
    if (in_range(key, K::Num0, K::Num9))
        return "Num" + std::to_string(key - K::Num0);
    if (in_range(key, K::Numpad0, K::Numpad9))
        return "Numpad" + std::to_string(key - K::Numpad0);
    if (in_range(key, K::F1, K::F15))
        return "F" + std::to_string(key - K::F1 + 1);
    for (const NamedKey &named : named_keys)
        if (named.key == key)
            return named.name;
    return "Unknown";
}

// Only codes 0 to KeyCount - 1 are tried, so sf::Keyboard::Unknown (-1) is never returned. The
// first match wins, and "space" or "SPACE" both give Space.
bool key_from_name(const std::string &name, sf::Keyboard::Key &key) {
    // Few enough keys to try each.
    for (int code = 0; code < K::KeyCount; ++code) {
        const K::Key candidate = static_cast<K::Key>(code);
        if (same_ignoring_case(key_name(candidate), name)) {
            key = candidate;
            return true;
        }
    }
    return false;
}

/*
 * Holds the one global Settings and the rules for giving keys to actions. Reserved keys are
 * refused, Unknown among them, and give_key swaps keys so that no two actions share one.
 */
#include "settings.h"

Settings settings;

namespace {
const sf::Keyboard::Key reserved_keys[] = {
    sf::Keyboard::Escape, sf::Keyboard::Enter, sf::Keyboard::Backspace, sf::Keyboard::O,
    sf::Keyboard::M,      sf::Keyboard::F8,    sf::Keyboard::F11,       sf::Keyboard::Unknown};

const char *const action_words[action::count] = {"up", "down", "right", "left", "pause"};
} // namespace

bool key_reserved(sf::Keyboard::Key key) {
    for (sf::Keyboard::Key reserved : reserved_keys)
        if (key == reserved)
            return true;
    return false;
}

int action_of_key(const Settings &of, sf::Keyboard::Key key) {
    for (int given = 0; given < action::count; ++given)
        if (of.keys[given] == key)
            return given;
    return -1;
}

// Example: with up on Up and down on Down, giving Down to up moves Up to down and returns down.
// Giving an action the key it already has returns -1 and changes nothing.
int give_key(Settings &into, int given, sf::Keyboard::Key key) {
    if (key_reserved(key) || given < 0 || given >= action::count)
        return -1;
    const int other = action_of_key(into, key);
    if (other == given)
        return -1;
    if (other >= 0)
        into.keys[other] = into.keys[given];
    into.keys[given] = key;
    return other;
}

const char *action_word(int given) {
    return given >= 0 && given < action::count ? action_words[given] : "";
}

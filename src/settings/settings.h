// The player's settings, kept in ${XDG_CONFIG_HOME:-~/.config}/glorbix/
// settings.ini (settings_file.h) and changed on the Options screen. Every
// value here is a plain value; what the game does with it is up to the part
// that uses it.
#pragma once

#include <SFML/Window/Keyboard.hpp>
#include <string>

// What a key can be given to: the four directions and pause. The directions
// carry the values of the player's directions (dir::up ... dir::left).
namespace action {
enum { up = 0, down = 1, right = 2, left = 3, pause = 4 };
const int count = 5;
} // namespace action

const int lowest_volume = 0;
const int highest_volume = 100;

struct Settings {
    // The key of each action, by its value: no two actions share a key.
    sf::Keyboard::Key keys[action::count] = {sf::Keyboard::Up, sf::Keyboard::Down,
                                             sf::Keyboard::Right, sf::Keyboard::Left,
                                             sf::Keyboard::P};
    // A symbol inside each cookie, telling the types apart without colour.
    bool cookie_symbols = false;
    // The sound effects' loudness, lowest_volume to highest_volume.
    int volume = 60;
    bool fullscreen = false;
    // The high-score server's address (http://host[:port] or https://...);
    // empty for the default. GLORBIX_SERVER wins over it.
    std::string server;
    // An absolute path to a PEM file of certificates to trust besides the
    // system's; empty for none. GLORBIX_CA_FILE wins over it.
    std::string ca_file;
};

extern Settings settings;

// Keys that keep a job of their own on some screen and so cannot be given to
// an action: Escape, Enter and Backspace (back, choose, delete), O and M (the
// Options, and the menu from the boxes) and F8 and F11 (sound, fullscreen).
bool key_reserved(sf::Keyboard::Key key);

// Gives `key` to `given` in `into`. The action that had the key before gets
// the key `given` had, so that no key has two actions. Returns that other
// action, or -1 when no other action had the key. Does nothing for a reserved
// key (check key_reserved first).
int give_key(Settings &into, int given, sf::Keyboard::Key key);

// The action `key` is given to in `of`; -1 for none.
int action_of_key(const Settings &of, sf::Keyboard::Key key);

// What the settings call each action: "up", "down", "right", "left", "pause".
const char *action_word(int given);

// Real-time input: the arrow keys, the pointer and the left mouse button.
//
// Every screen reads the devices through these three functions, so that tests
// can script them. While the window does not have the focus nothing is held.
#pragma once

#include <SFML/Window.hpp>
#include <vector>

namespace input {

bool key_held(sf::Keyboard::Key key);
sf::Vector2i pointer_position(); // in window pixels
bool left_button_held();

// Asks the window system once whether the window has the focus; the answer
// holds until the next call. The frame loop calls it once per frame, before
// the screens read the devices (each question is a round trip to the X server).
void refresh_focus();

// A scripted state of the devices, for tests.
struct Scripted {
    std::vector<sf::Keyboard::Key> keys;
    sf::Vector2i pointer{-1, -1};
    bool left_button = false;
};

// Makes the three functions above read `state` (kept by pointer) instead of
// the devices; nullptr goes back to the devices.
void script(const Scripted *state);

} // namespace input

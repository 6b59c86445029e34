// Real-time input: the keys, the pointer, the left mouse button and the
// gamepads.
//
// Every screen reads the devices through these functions, so that tests can
// script them. While the window does not have the focus nothing is held.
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

// The pads SFML can tell apart, and the buttons and axes of each.
const unsigned pad_slots = sf::Joystick::Count;
const unsigned pad_buttons = sf::Joystick::ButtonCount;
const unsigned pad_axes = sf::Joystick::AxisCount;

// One pad as the game sees it: whether it is plugged in, its buttons held,
// and the position of each axis from -100 to 100 (sf::Joystick::Axis order:
// X, Y, Z, R, U, V, PovX, PovY; an axis the pad lacks stays at 0).
struct PadState {
    bool connected = false;
    bool buttons[pad_buttons] = {};
    float axes[pad_axes] = {};
};

// The pad in slot `slot` (below pad_slots). A pad is always seen as plugged
// in or not; its buttons and axes are at rest while the window does not have
// the focus.
PadState pad_state(unsigned slot);

// A scripted state of the devices, for tests.
struct Scripted {
    std::vector<sf::Keyboard::Key> keys;
    sf::Vector2i pointer{-1, -1};
    bool left_button = false;
    // The pads by slot; slots beyond the vector have no pad.
    std::vector<PadState> pads;
};

// Makes the functions above read `state` (kept by pointer) instead of the
// devices; nullptr goes back to the devices.
void script(const Scripted *state);

} // namespace input

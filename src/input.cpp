#include "input.h"

#include <algorithm>

#include "globals.h"

namespace input {

namespace {
const Scripted *scripted = nullptr;

// SFML reports the keyboard, the mouse buttons and the pads system-wide, so a
// key held in another window would steer the player; only a focused window
// listens.
bool focused = false;

bool window_listens() {
    return focused && window.isOpen();
}
} // namespace

void refresh_focus() {
    focused = window_exists() && window.isOpen() && window.hasFocus();
}

void script(const Scripted *state) {
    scripted = state;
}

bool key_held(sf::Keyboard::Key key) {
    if (scripted)
        return std::find(scripted->keys.begin(), scripted->keys.end(), key) != scripted->keys.end();
    return window_listens() && sf::Keyboard::isKeyPressed(key);
}

sf::Vector2i pointer_position() {
    if (scripted)
        return scripted->pointer;
    if (!window_exists())
        return sf::Vector2i(-1, -1);
    return sf::Mouse::getPosition(window);
}

bool left_button_held() {
    if (scripted)
        return scripted->left_button;
    return window_listens() && sf::Mouse::isButtonPressed(sf::Mouse::Left);
}

// SFML brings the pads' state up to date while the window's events are
// polled, so this reads the state of the frame's start.
PadState pad_state(unsigned slot) {
    if (scripted)
        return slot < scripted->pads.size() ? scripted->pads[slot] : PadState();
    PadState state;
    state.connected = slot < pad_slots && sf::Joystick::isConnected(slot);
    if (!state.connected || !window_listens())
        return state;
    const unsigned buttons = std::min(sf::Joystick::getButtonCount(slot), pad_buttons);
    for (unsigned button = 0; button < buttons; ++button)
        state.buttons[button] = sf::Joystick::isButtonPressed(slot, button);
    for (unsigned axis = 0; axis < pad_axes; ++axis) {
        const auto which = static_cast<sf::Joystick::Axis>(axis);
        if (sf::Joystick::hasAxis(slot, which))
            state.axes[axis] = sf::Joystick::getAxisPosition(slot, which);
    }
    return state;
}

} // namespace input

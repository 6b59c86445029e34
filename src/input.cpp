#include "input.h"

#include <algorithm>

#include "globals.h"

namespace input {

namespace {
const Scripted *scripted = nullptr;

// SFML reports the keyboard and the mouse buttons system-wide, so a key held
// in another window would steer the player; only a focused window listens.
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

} // namespace input

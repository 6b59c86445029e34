/*
 * Tests whether the mouse pointer, mapped into drawing coordinates, lies strictly inside a
 * button's rectangle.
 */
#include "button_hover.h"

#include "globals.h"
#include "input.h"

bool button_hovered(const MenuButton &button) {
    const sf::Vector2f pointer = window.mapPixelToCoords(input::pointer_position());
    return pointer.x > button.x && pointer.x < button.x + button.width && pointer.y > button.y &&
           pointer.y < button.y + button.height;
}

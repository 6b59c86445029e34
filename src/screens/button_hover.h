// The pointer over the buttons of the menu and of the secondary screens.
#pragma once

#include "main.h"

// Whether the pointer is strictly inside the button. The pointer is mapped
// back to drawing coordinates first, so the buttons still work in a resized
// window, whose drawing is scaled.
bool button_hovered(const MenuButton &button);

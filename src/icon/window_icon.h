// The game's icon: the player's yellow circle on black.
#pragma once

#include <SFML/Graphics/Image.hpp>

// The icon as a square picture of `size` pixels a side, its edge smoothed.
sf::Image window_icon(unsigned size);

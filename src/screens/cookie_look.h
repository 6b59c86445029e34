// How a cookie looks: its colour, which tells its type, and, when the player
// asks for them (settings.cookie_symbols), a symbol inside it that tells the
// type without the colour.
#pragma once

#include <SFML/Graphics/Color.hpp>
#include <vector>

#include "cookie.h"

sf::Color cookie_colour(int type);

// The cookies, each with its symbol once it has its full radius, in one
// drawing: the same pixels as the shared circle's but for the symbols.
void draw_cookies_with_symbols(const std::vector<Cookie> &cookies);

// One sample cookie of each type, in type order, with its symbol, at the
// right end of the status bar.
void draw_cookie_samples();
// The x of the samples' leftmost pixels.
int cookie_samples_left();

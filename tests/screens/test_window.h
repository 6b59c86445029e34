// The game's window for the screen and overlay tests, and ways to look at
// what it shows.
#pragma once

#include <SFML/Graphics.hpp>

// Opens the game's window and sets the game up, once per test program. False
// when there is no display.
bool open_game_window();

// What has been drawn into the window since the last display.
sf::Image drawn_frame();

// What the X server shows of the window right now, read through a connection
// of its own; usable from another thread while the game waits for the server.
sf::Image shown_frame();

// A rectangle of pixels, inclusive bounds.
struct PixelBox {
    bool empty = true;
    int left = 0, top = 0, right = 0, bottom = 0;
    float centre_x() const { return (left + right) / 2.f; }
    float centre_y() const { return (top + bottom) / 2.f; }
};

// The box around the pixels of `area` that are brighter than the background:
// any channel above 100.
PixelBox lit_box(const sf::Image &image, const sf::IntRect &area);

// The bands of rows of `area` that hold lit pixels, top to bottom.
std::vector<PixelBox> lit_bands(const sf::Image &image, const sf::IntRect &area);

// Channels equal within `tolerance`.
bool colour_near(sf::Color actual, sf::Color expected, int tolerance = 3);

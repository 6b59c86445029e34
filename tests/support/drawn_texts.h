// The texts of a frame: what lies under them, and whether they say what they
// should, compared with the same texts drawn off-screen in the game's font.
#pragma once

#include <SFML/Graphics.hpp>
#include <functional>
#include <vector>

// One frame drawn twice by `draw`, which returns what it drew: as the game
// draws it, and with the shared text object shrunk to nothing, which leaves
// out every text and shows what lies under them. The game's texts must not
// be placed by their global bounds (the Hall of Fame's rows are).
struct TextLayers {
    sf::Image frame;
    sf::Image under_texts;
};
TextLayers draw_with_and_without_texts(const std::function<sf::Image()> &draw);

// A text as the game should draw it: regular style, the game's font.
struct ExpectedText {
    sf::String string;
    unsigned size;
    sf::Vector2f position;
    sf::Color colour;
};

// The local bounds of `string` at `size` in the game's font.
sf::FloatRect text_bounds(const sf::String &string, unsigned size);

// `under` with `texts` drawn over it, in order, in an off-screen texture.
sf::Image with_texts(const sf::Image &under, const std::vector<ExpectedText> &texts);

// The pixels of `area` where the two pictures differ by more than
// `tolerance` in a channel.
std::vector<sf::Vector2i> differing_pixels(const sf::Image &a, const sf::Image &b,
                                           const sf::IntRect &area, int tolerance = 2);

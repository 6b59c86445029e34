// The texts of the game screen's boxes as the game should draw them, and a
// look at a box the game drew.
#pragma once

#include <SFML/Graphics.hpp>
#include <vector>

#include "drawn_texts.h"

// The box with its outline.
extern const sf::IntRect whole_box;

// A box text: centred on the box with its top at `top`, white, then black one
// pixel up and to the left.
std::vector<ExpectedText> shadowed(const sf::String &string, unsigned size, float top);

// A box text whose bottom keeps 20 pixels from the bottom of the box.
std::vector<ExpectedText> shadowed_at_bottom(const sf::String &string, unsigned size);

std::vector<ExpectedText> joined(std::vector<ExpectedText> first,
                                 const std::vector<ExpectedText> &second);

// The lines of the game-over box that tell what became of the round's score.
extern const char *const score_saved_line;
extern const char *const score_kept_line;
extern const char *const score_refused_line;
extern const char *const score_lost_line;

// The game-over box: its title, then `fate_line` (none when empty), at size
// 16 in the middle of the room between the title's glyphs and those of the
// key hints, on a whole pixel row, then the key hints.
std::vector<ExpectedText> game_over_texts(const sf::String &fate_line = "");

// The name entry box with `title` and the name typed so far.
std::vector<ExpectedText> name_entry_texts(const sf::String &title, const sf::String &typed_name);

// One frame of the game screen as drawn, without a playfield update.
sf::Image box_frame();

// The pixels of the box in which a frame of the game screen differs from
// `texts` drawn over the same frame without its texts: none when the box
// shows exactly those texts.
std::vector<sf::Vector2i> box_text_faults(const std::vector<ExpectedText> &texts);

// "none", or how many pixels differ and where the first lies.
std::string describe_faults(const std::vector<sf::Vector2i> &faults);

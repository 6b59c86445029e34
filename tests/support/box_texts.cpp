/*
 * Builds the texts the game screen's boxes should show and checks a drawn box against them.
 * shadowed places one text as a centred white and black pair, and game_over_texts and
 * name_entry_texts join such pairs into whole boxes. box_text_faults draws a frame with and
 * without its texts, draws the expected texts over the textless one, and compares the two inside
 * whole_box; describe_faults turns the result into a message.
 */
#include "box_texts.h"

#include <cmath>
#include <string>

#include "geometry.h"
#include "globals.h"
#include "screens.h"
#include "test_window.h"

using geometry::box_height;
using geometry::box_left;
using geometry::box_outline;
using geometry::box_top;
using geometry::box_width;

// Grown by the outline on every side: left and top move out by box_outline, width and height grow
// by twice it.
const sf::IntRect whole_box(box_left - box_outline, box_top - box_outline,
                            box_width + 2 * box_outline, box_height + 2 * box_outline);

const char *const score_saved_line = "Score saved";
const char *const score_kept_line = "Score kept: it will be sent\nwhen the server answers";
const char *const score_refused_line = "Score refused by the server";
const char *const score_lost_line = "Score not sent, and\nit could not be kept";

std::vector<ExpectedText> shadowed(const sf::String &string, unsigned size, float top) {
    // Half the box width less half the text width: a box at x 100 and 400 wide with a text 120
    // wide gives 100 + 200 - 60 = 240.
    const float left = box_left + box_width / 2.f - text_bounds(string, size).width / 2;
    // with_texts draws in list order, so the black copy lands over the white one.
    return {{string, size, {left, top}, sf::Color::White},
            {string, size, {left - 1, top - 1}, sf::Color::Black}};
}

namespace {

float bottom_text_top(const sf::String &string, unsigned size) {
    // Uses only the bounds' height, not their top offset.
    return box_top + box_height - text_bounds(string, size).height - 20;
}

} // namespace

std::vector<ExpectedText> shadowed_at_bottom(const sf::String &string, unsigned size) {
    return shadowed(string, size, bottom_text_top(string, size));
}

std::vector<ExpectedText> joined(std::vector<ExpectedText> first,
                                 const std::vector<ExpectedText> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<ExpectedText> game_over_texts(const sf::String &fate_line) {
    const sf::String title = "You got hit!";
    const sf::String hints = "Press P to play again\nPress M to go the menu";
    std::vector<ExpectedText> texts = shadowed(title, 40, box_top + 40);
    if (!fate_line.isEmpty()) {
        const sf::FloatRect title_bounds = text_bounds(title, 40);
        // Glyph edges are the set position plus the local bounds' top.
        const float title_bottom = box_top + 40 + title_bounds.top + title_bounds.height;
        const float hints_top = bottom_text_top(hints, 20) + text_bounds(hints, 20).top;
        const sf::FloatRect line = text_bounds(fate_line, 16);
        // Centres the line's glyphs on the midpoint of the gap, rounded to a whole pixel row.
        const float top = std::round((title_bottom + hints_top) / 2 - line.top - line.height / 2);
        texts = joined(texts, shadowed(fate_line, 16, top));
    }
    return joined(texts, shadowed_at_bottom(hints, 20));
}

std::vector<ExpectedText> name_entry_texts(const sf::String &title, const sf::String &typed_name) {
    return joined(
        joined(shadowed(typed_name, 14, box_top + 100), shadowed(title, 30, box_top + 10)),
        shadowed("Enter your name\n(Press Enter to submit)", 20, box_top + 50));
}

sf::Image box_frame() {
    playfield_draw();
    overlay_step();
    const sf::Image drawn = drawn_frame();
    // The image is taken before display() ends the frame.
    window.display();
    return drawn;
}

std::vector<sf::Vector2i> box_text_faults(const std::vector<ExpectedText> &texts) {
    // box_frame runs twice, the second time with the texts scaled to nothing.
    const TextLayers layers = draw_with_and_without_texts(box_frame);
    return differing_pixels(layers.frame, with_texts(layers.under_texts, texts), whole_box);
}

std::string describe_faults(const std::vector<sf::Vector2i> &faults) {
    if (faults.empty())
        return "none";
    // Only the first differing pixel's position is given.
    return std::to_string(faults.size()) + " pixels differ, the first at (" +
           std::to_string(faults[0].x) + ", " + std::to_string(faults[0].y) + ")";
}

// The overlays of the game screen: the pause box, the one-frame check after a
// hit, the high-score name entry and the game-over box.
#include <cstdlib>

#include "geometry.h"
#include "globals.h"
#include "network.h"
#include "screens.h"

namespace {

using geometry::box_height;
using geometry::box_left;
using geometry::box_top;
using geometry::box_width;

struct BoxColours {
    sf::Color fill;
    sf::Color outline;
};

// By popup_color: green, red, blue, yellow.
const BoxColours box_colours[4] = {
    {sf::Color(102, 255, 102, 187), sf::Color(51, 170, 51, 187)},
    {sf::Color(255, 102, 102, 187), sf::Color(170, 51, 51, 187)},
    {sf::Color(102, 102, 255, 187), sf::Color(51, 51, 170, 187)},
    {sf::Color(255, 255, 102, 187), sf::Color(170, 170, 51, 187)},
};

const std::size_t longest_name = 20;

const sf::Uint32 backspace_code = 8;
const sf::Uint32 enter_code = 13;
const sf::Uint32 last_ascii_code = 127;
const sf::Uint32 menu_letter = 'm';
const sf::Uint32 play_letter = 'p';

void toggle_pause(sf::Keyboard::Key key) {
    if (key != sf::Keyboard::P && key != sf::Keyboard::Escape)
        return;
    if (current_popup == popup::pause)
        current_popup = popup::none;
    else if (current_popup == popup::none)
        current_popup = popup::pause;
}

// A player who switches to another window during a round finds it paused, as
// if P had been pressed: the round would otherwise run on unsteered.
void pause_on_focus_loss() {
    if (current_window == win::game && current_popup == popup::none)
        current_popup = popup::pause;
}

void type_into_name(sf::Uint32 code) {
    if (code == backspace_code) {
        if (!name.empty())
            name.pop_back();
    } else if (code == enter_code) {
        send_score(name, score);
        current_popup = popup::lose;
    } else if (code <= last_ascii_code && name.size() < longest_name) {
        name += static_cast<char>(code);
    }
}

// In the pause and game-over boxes: m leads to the menu, p (game over only)
// starts the next round.
void type_box_command(sf::Uint32 code) {
    if (code == menu_letter) {
        current_window = win::menu;
    } else if (code == play_letter && current_popup == popup::lose) {
        restart();
    }
}

void draw_box() {
    const BoxColours &colours = box_colours[popup_color];
    rect.setFillColor(colours.fill);
    rect.setOutlineColor(colours.outline);
    rect.setOutlineThickness(geometry::box_outline);
    rect.setSize(sf::Vector2f(box_width, box_height));
    rect.setPosition(box_left, box_top);
    window.draw(rect);
}

// Sets the string and size of `text`; the box texts are all regular.
void set_box_text(const sf::String &string, unsigned size) {
    text.setString(string);
    text.setCharacterSize(size);
    text.setStyle(sf::Text::Regular);
}

float text_height() {
    return text.getLocalBounds().height;
}

// Draws `text` centred on the box with its top at `top`: white, then black one
// pixel up and to the left, which gives the white copy the look of a shadow.
void draw_centred_text(float top) {
    const float left = box_left + box_width / 2 - text.getLocalBounds().width / 2;
    text.setFillColor(sf::Color::White);
    text.setPosition(left, top);
    window.draw(text);
    text.setFillColor(sf::Color::Black);
    text.setPosition(left - 1, top - 1);
    window.draw(text);
}

// A text whose bottom keeps 20 pixels from the bottom of the box.
void draw_bottom_text() {
    draw_centred_text(box_top + box_height - text_height() - 20);
}

void draw_pause_box() {
    set_box_text("Paused", 40);
    draw_centred_text(box_top + 50);
    set_box_text("Press P to resume\nPress M to go the menu", 20);
    draw_bottom_text();
}

void draw_game_over_box() {
    set_box_text("You got hit!", 40);
    draw_centred_text(box_top + 40);
    set_box_text("Press P to play again\nPress M to go the menu", 20);
    draw_bottom_text();
}

void draw_name_entry_box() {
    // The name is UTF-8 text; an sf::String made straight from the bytes would
    // spoil every character beyond ASCII.
    set_box_text(sf::String::fromUtf8(name.begin(), name.end()), 14);
    draw_centred_text(box_top + 100);
    set_box_text("You got a high score!", 30);
    draw_centred_text(box_top + 10);
    set_box_text("Enter your name\n(Press Enter to submit)", 20);
    draw_centred_text(box_top + 50);
}

// The frame after a hit: "Loading..." stays on screen while the server is
// asked whether the score earns a place.
void ask_about_high_score() {
    set_box_text("Loading...", 40);
    draw_centred_text(box_top + 70);
    window.display();
    if (is_highscore(score)) {
        current_popup = popup::win;
        name.clear();
    } else {
        current_popup = popup::lose;
    }
}

} // namespace

void overlay_event() {
    if (event.type == sf::Event::KeyPressed) {
        toggle_pause(event.key.code);
    } else if (event.type == sf::Event::TextEntered) {
        if (current_popup == popup::win)
            type_into_name(event.text.unicode);
        else if (current_popup == popup::lose || current_popup == popup::pause)
            type_box_command(event.text.unicode);
    } else if (event.type == sf::Event::LostFocus) {
        pause_on_focus_loss();
    }
}

void overlay_step() {
    if (current_popup == popup::none) {
        paused = false;
        window.setMouseCursorVisible(false);
        // Each box keeps the colour drawn in the last frame before it opened.
        popup_color = std::rand() % 4;
        return;
    }
    paused = true;
    window.setMouseCursorVisible(true);
    draw_box();
    switch (current_popup) {
    case popup::pause:
        draw_pause_box();
        break;
    case popup::die:
        ask_about_high_score();
        break;
    case popup::lose:
        draw_game_over_box();
        break;
    case popup::win:
        draw_name_entry_box();
        break;
    default:
        break;
    }
}

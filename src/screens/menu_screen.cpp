// The main menu: title, version line and the column of five buttons.
#include "button_hover.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "screens.h"

namespace {

void press(const MenuButton &b) {
    switch (b.type) {
    case button::play:
        current_window = win::game;
        restart();
        break;
    case button::scores:
        current_window = win::highscores;
        // The Hall of Fame fetches the list anew, even after an empty one.
        scorevec.clear();
        forget_hall_of_fame_fetch();
        break;
    case button::help:
        current_window = win::help;
        break;
    case button::credits:
        current_window = win::credits;
        break;
    case button::quit:
        window.close();
        break;
    default:
        break;
    }
}

// The click is the button's state, not a press event: a button held down
// acts in every menu frame the pointer is over a menu button.
void handle_pointer() {
    for (MenuButton &b : menubuttons) {
        if (button_hovered(b)) {
            if (input::left_button_held())
                press(b);
            b.hovered = true;
        } else {
            b.hovered = false;
        }
    }
}

void draw_title() {
    text.setStyle(sf::Text::Regular);
    text.setFillColor(sf::Color::White);
    text.setString("Glorbix");
    text.setCharacterSize(40);
    text.setPosition(geometry::centre_x - text.getLocalBounds().width / 2.f, 30.f);
    window.draw(text);
}

void draw_version() {
    text.setStyle(sf::Text::Regular);
    text.setString("Version 1.1");
    text.setCharacterSize(12);
    const sf::FloatRect bounds = text.getLocalBounds();
    text.setPosition(geometry::window_width - bounds.width - 5.f,
                     geometry::window_height - bounds.height - 10.f);
    window.draw(text);
}

void draw_buttons() {
    rect.setFillColor(sf::Color(0, 0, 0, 255));
    rect.setOutlineColor(sf::Color(255, 255, 255, 255));
    rect.setOutlineThickness(2.f);
    text.setCharacterSize(30);
    for (const MenuButton &b : menubuttons) {
        rect.setSize(sf::Vector2f(b.width, b.height));
        rect.setPosition(b.x, b.y);
        rect.setFillColor(b.hovered ? sf::Color(34, 34, 34, 255) : sf::Color(0, 0, 0, 255));
        window.draw(rect);
        // Labels are centred on the window's centre line, which is also the
        // centre of the button column.
        text.setString(b.label);
        text.setPosition(geometry::centre_x - text.getLocalBounds().width / 2.f,
                         rect.getPosition().y + 5.f);
        window.draw(text);
    }
}

} // namespace

void menu_step() {
    handle_pointer();
    window.clear(sf::Color(0, 0, 0, 255));
    draw_title();
    draw_version();
    draw_buttons();
}

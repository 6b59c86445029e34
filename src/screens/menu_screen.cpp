// The main menu: title, version line and the column of five buttons, chosen
// with the mouse, the keys or a pad.
#include "button_hover.h"
#include "controls.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "screens.h"
#include "sound.h"

namespace {

// The button the keys and pads have lit, or -1. While the keys or a pad were
// used last the buttons are lit from it; once the mouse moves or its button
// is down, from the pointer again.
int highlighted = -1;
bool keys_used_last = false;
sf::Vector2i last_pointer(-1, -1);

void press(const MenuButton &b) {
    sound::play(sound::Effect::menu_press);
    switch (b.type) {
    case button::play:
        current_window = win::game;
        start_next_round();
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

bool mouse_used() {
    const sf::Vector2i pointer = input::pointer_position();
    const bool moved = pointer != last_pointer;
    last_pointer = pointer;
    return moved || input::left_button_held();
}

// The click is the button's state, not a press event: a button held down
// acts in every menu frame the pointer is over a menu button.
void handle_pointer() {
    if (mouse_used())
        keys_used_last = false;
    if (keys_used_last) {
        for (std::size_t i = 0; i < menubuttons.size(); ++i)
            menubuttons[i].hovered = static_cast<int>(i) == highlighted;
        return;
    }
    highlighted = -1;
    for (std::size_t i = 0; i < menubuttons.size(); ++i) {
        MenuButton &b = menubuttons[i];
        if (button_hovered(b)) {
            if (input::left_button_held())
                press(b);
            b.hovered = true;
            highlighted = static_cast<int>(i);
        } else {
            b.hovered = false;
        }
    }
}

// Up and Down move the highlight round the column; with none yet, Down
// starts at the top and Up at the bottom.
void move_highlight(int step) {
    const int count = static_cast<int>(menubuttons.size());
    if (highlighted < 0)
        highlighted = step > 0 ? 0 : count - 1;
    else
        highlighted = (highlighted + step + count) % count;
    keys_used_last = true;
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

void forget_menu_highlight() {
    highlighted = -1;
    keys_used_last = false;
    last_pointer = input::pointer_position();
}

void menu_command(int which) {
    switch (which) {
    case command::up:
        move_highlight(-1);
        break;
    case command::down:
        move_highlight(1);
        break;
    case command::confirm:
        if (highlighted >= 0)
            press(menubuttons[highlighted]);
        break;
    case command::options:
        open_options();
        break;
    default:
        break;
    }
}

void menu_step() {
    handle_pointer();
    window.clear(sf::Color(0, 0, 0, 255));
    draw_title();
    draw_version();
    draw_buttons();
}

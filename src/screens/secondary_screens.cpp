// The Hall of Fame, Help and Credits screens, and their shared Back button
// (also Escape, Backspace or B on a pad).
#include <algorithm>

#include "button_hover.h"
#include "controls.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "key_names.h"
#include "network.h"
#include "screens.h"
#include "settings.h"
#include "sound.h"

namespace {

// True once this visit's list has come back from the server, even an empty
// one: an empty list shows the title alone, and the server is not asked again
// until the player comes back through the menu.
bool hall_of_fame_fetched = false;

const char *const help_rules = "\n\nEat the colored circles to get points\nEach color affects you "
                               "differently";

// Below the help text, right of the Back button: the pad, and the Options.
const char *const help_footer = "Gamepad: the D-pad or the left stick steers, Start pauses,\n"
                                "A chooses and B goes back.\n"
                                "Options: O on the menu, or Select on a gamepad";

// The keys as the player has them: the arrow keys and P, unless changed.
std::string help_keys() {
    const Settings defaults;
    const sf::Keyboard::Key *keys = settings.keys;
    if (std::equal(keys, keys + action::count, defaults.keys))
        return "Movement: arrow keys\nP to pause";
    return "Movement: " + key_name(keys[action::up]) + " up, " + key_name(keys[action::down]) +
           " down, " + key_name(keys[action::left]) + " left, " + key_name(keys[action::right]) +
           " right\n" + key_name(keys[action::pause]) + " to pause";
}

void set_text(const sf::String &string, unsigned size) {
    text.setString(string);
    text.setCharacterSize(size);
}

// The left edge that centres the glyphs of `text` on the window's centre line.
float centred_left() {
    const sf::FloatRect bounds = text.getLocalBounds();
    return geometry::centre_x - (bounds.left + bounds.width / 2);
}

void draw_heading(const char *title) {
    set_text(title, 40);
    text.setPosition(centred_left(), 20);
    window.draw(text);
}

void draw_loading() {
    set_text("Loading...", 50);
    const sf::FloatRect bounds = text.getLocalBounds();
    text.setPosition(centred_left(), geometry::centre_y - (bounds.top + bounds.height / 2));
    window.draw(text);
}

} // namespace

void draw_back_button(bool hovered) {
    rect.setFillColor(hovered ? sf::Color(34, 34, 34, 255) : sf::Color(0, 0, 0, 255));
    rect.setOutlineColor(sf::Color(255, 255, 255, 255));
    rect.setOutlineThickness(2);
    rect.setSize(sf::Vector2f(backbutton.width, backbutton.height));
    rect.setPosition(backbutton.x, backbutton.y);
    window.draw(rect);

    text.setCharacterSize(30);
    text.setString(backbutton.label);
    const float width = text.getLocalBounds().width;
    const sf::Vector2f place = rect.getPosition();
    text.setPosition((2 * place.x + rect.getSize().x) / 2 - width / 2, place.y + 5);
    window.draw(text);
}

// Each row sits 5 pixels below the glyphs of the row above: names centred on
// x = 260, scores on x = 460, each score level with the top of its name.
std::size_t draw_hall_of_fame_rows(float bottom) {
    // Rows only go down the screen, so once a row begins below `bottom` none
    // after it can show. A glyph reaches at most a character size above the
    // place of its text; the margin keeps a row whose tall letters still
    // reach up into the window.
    const unsigned size = 20;
    text.setCharacterSize(size);
    text.setPosition(centred_left(), 50); // the reference for the first row
    std::size_t drawn = 0;
    for (const Score &entry : scorevec) {
        text.setString(sf::String::fromUtf8(entry.name.begin(), entry.name.end()));
        sf::FloatRect above = text.getGlobalBounds();
        text.setPosition(centred_left() - 100, above.top + above.height + 5);
        if (text.getPosition().y > bottom + size)
            break;
        window.draw(text);

        text.setString(itos(entry.amount));
        above = text.getGlobalBounds();
        text.setPosition(centred_left() + 100, above.top);
        window.draw(text);
        ++drawn;
    }
    return drawn;
}

namespace {

// The lowest y of the drawing that the window shows.
float visible_bottom() {
    const sf::View &view = window.getView();
    return view.getCenter().y + view.getSize().y / 2;
}

void hall_of_fame_step() {
    if (scorevec.empty() && !hall_of_fame_fetched) {
        draw_loading();
        // The exchanges block; this frame stays on screen meanwhile. Scores
        // that did not reach the server before go first, so that the list
        // shows them.
        window.display();
        send_outbox();
        scorevec = get_scores();
        hall_of_fame_fetched = true;
        return;
    }
    draw_heading("Hall of Fame");
    draw_hall_of_fame_rows(visible_bottom());
}

void help_step() {
    draw_heading("Help");
    set_text(help_keys() + help_rules, 20);
    text.setPosition(centred_left(), 100);
    window.draw(text);
    set_text(help_footer, 14);
    text.setPosition(centred_left(), 492);
    window.draw(text);
}

void credits_step() {
    draw_heading("Credits");
    set_text("Game created by Quenmar.", 30);
    text.setPosition(centred_left(), 200);
    window.draw(text);
}

// Back, by the button, a key or a pad.
void go_back() {
    sound::play(sound::Effect::menu_press);
    current_window = win::menu;
}

} // namespace

void forget_hall_of_fame_fetch() {
    hall_of_fame_fetched = false;
}

void secondary_command(int which) {
    if (which == command::back)
        go_back();
}

void secondary_screen_step() {
    window.clear(sf::Color(0, 0, 0, 255));
    // The texts of these screens are white and regular, as the menu left them.
    text.setFillColor(sf::Color::White);
    text.setStyle(sf::Text::Regular);

    const bool hovered = button_hovered(backbutton);
    if (hovered && input::left_button_held())
        go_back();
    draw_back_button(hovered);

    if (current_window == win::highscores)
        hall_of_fame_step();
    else if (current_window == win::help)
        help_step();
    else if (current_window == win::credits)
        credits_step();
}

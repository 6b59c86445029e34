// The Hall of Fame, Help and Credits screens, and their shared Back button
// (also Escape, Backspace or B on a pad). A row of the Hall of Fame whose
// round the server re-played can be clicked to watch it.
#include <algorithm>
#include <vector>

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

namespace {

// A row of an entry whose round can be watched, as last drawn: a click in
// `place` fetches the round of scorevec[entry].
struct WatchableRow {
    sf::FloatRect place;
    std::size_t entry;
};
std::vector<WatchableRow> watchable_rows;

// The mark after the score of an entry the server re-played: a check mark,
// in the row's colour.
const sf::Uint32 verified_mark = 0x2713;
const float mark_gap = 6;
// Room around a row's glyphs that a click still counts in.
const float row_margin = 3;

sf::FloatRect joined(const sf::FloatRect &a, const sf::FloatRect &b) {
    const float left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    const float right = std::max(a.left + a.width, b.left + b.width);
    const float bottom = std::max(a.top + a.height, b.top + b.height);
    return sf::FloatRect(left - row_margin, top - row_margin, right - left + 2 * row_margin,
                         bottom - top + 2 * row_margin);
}

// Draws the mark after the score that `text` holds and gives back where it
// lies; `text` keeps its string and place, which the next row is laid out by.
sf::FloatRect draw_verified_mark() {
    const sf::String digits = text.getString();
    const sf::Vector2f place = text.getPosition();
    const sf::FloatRect score = text.getGlobalBounds();
    text.setString(sf::String(verified_mark));
    text.setPosition(score.left + score.width + mark_gap, place.y);
    const sf::FloatRect mark = text.getGlobalBounds();
    window.draw(text);
    text.setString(digits);
    text.setPosition(place);
    return mark;
}

} // namespace

// Each row sits 5 pixels below the glyphs of the row above: names centred on
// x = 260, scores on x = 460, each score level with the top of its name. A
// row whose round can be watched has a check mark after its score.
std::size_t draw_hall_of_fame_rows(float bottom) {
    // Rows only go down the screen, so once a row begins below `bottom` none
    // after it can show. A glyph reaches at most a character size above the
    // place of its text; the margin keeps a row whose tall letters still
    // reach up into the window.
    const unsigned size = 20;
    text.setCharacterSize(size);
    text.setPosition(centred_left(), 50); // the reference for the first row
    std::size_t drawn = 0;
    watchable_rows.clear();
    for (const Score &entry : scorevec) {
        text.setString(sf::String::fromUtf8(entry.name.begin(), entry.name.end()));
        sf::FloatRect above = text.getGlobalBounds();
        text.setPosition(centred_left() - 100, above.top + above.height + 5);
        if (text.getPosition().y > bottom + size)
            break;
        window.draw(text);
        const sf::FloatRect name = text.getGlobalBounds();

        text.setString(itos(entry.amount));
        above = text.getGlobalBounds();
        text.setPosition(centred_left() + 100, above.top);
        window.draw(text);
        if (!entry.replay_id.empty())
            watchable_rows.push_back({joined(name, draw_verified_mark()), drawn});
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

// The row of a watchable round under the pointer, as the rows were last
// drawn; null when there is none.
const WatchableRow *row_under_pointer() {
    const sf::Vector2f pointer = window.mapPixelToCoords(input::pointer_position());
    for (const WatchableRow &row : watchable_rows)
        if (row.place.contains(pointer))
            return &row;
    return nullptr;
}

// A row that can be clicked lights up under the pointer, as the buttons do.
void draw_row_highlight() {
    const WatchableRow *row = row_under_pointer();
    if (!row)
        return;
    rect.setFillColor(sf::Color(34, 34, 34, 255));
    rect.setOutlineThickness(0);
    rect.setSize(sf::Vector2f(row->place.width, row->place.height));
    rect.setPosition(row->place.left, row->place.top);
    window.draw(rect);
}

// The click on a row: "Loading..." while the round is fetched, then the
// watching screen's first frame, shown at the end of this frame.
void watch_row(const Score &entry) {
    window.clear(sf::Color(0, 0, 0, 255));
    draw_back_button(false);
    draw_loading();
    window.display();
    watch_hall_of_fame_entry(entry);
    watch_step();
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
    draw_row_highlight();
    draw_hall_of_fame_rows(visible_bottom());
    const WatchableRow *clicked = row_under_pointer();
    if (clicked && input::left_button_held())
        watch_row(scorevec[clicked->entry]);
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

// The Options screen: the player's keys, the cookie symbols, the volume,
// fullscreen and the high-score server, chosen with the keys, a pad or the
// mouse. The settings file keeps them once the player leaves the screen.
#include <SFML/System/Utf.hpp>
#include <algorithm>
#include <iterator>

#include "button_hover.h"
#include "controls.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "key_names.h"
#include "screens.h"
#include "server_address.h"
#include "server_choice.h"
#include "settings.h"
#include "settings_file.h"
#include "sound.h"

namespace {

enum class Kind { key, toggle, volume, text };
enum { cookie_symbols_field, fullscreen_field, server_field, ca_file_field };

struct Row {
    const char *label;
    Kind kind;
    int which; // the action of a key row, the field of the others
};

const Row rows[] = {
    {"Up key", Kind::key, action::up},
    {"Down key", Kind::key, action::down},
    {"Left key", Kind::key, action::left},
    {"Right key", Kind::key, action::right},
    {"Pause key", Kind::key, action::pause},
    {"Cookie symbols", Kind::toggle, cookie_symbols_field},
    {"Volume", Kind::volume, 0},
    {"Fullscreen", Kind::toggle, fullscreen_field},
    {"Server", Kind::text, server_field},
    {"CA file", Kind::text, ca_file_field},
};
const int row_count = sizeof rows / sizeof rows[0];

// Where the rows lie: a column of lines under the title, each lit like a
// hovered button while it is chosen.
const float rows_top = 85;
const float row_height = 34;
const float row_left = 120;
const float row_width = 480;
const float label_left = 135;
const float value_left = 330;
const float value_right = 590;
const int volume_step = 5;
// Far longer than any address or path a player types.
const std::size_t longest_typed = 400;

enum class Editing { nothing, key, text };

int chosen = 0;
Editing editing = Editing::nothing;
std::string typed;   // the text typed so far, while editing a text row
std::string message; // a line about the last change, or what to do now
bool changed = false;
bool button_was_down = false;
sf::Vector2i last_pointer(-1, -1);

const Row &chosen_row() {
    return rows[chosen];
}

bool &switch_of(int field) {
    return field == cookie_symbols_field ? settings.cookie_symbols : settings.fullscreen;
}

std::string &text_of(int field) {
    return field == server_field ? settings.server : settings.ca_file;
}

const char *action_label(int given) {
    for (const Row &row : rows)
        if (row.kind == Kind::key && row.which == given)
            return row.label;
    return "";
}

// What the environment says of a text row: its variable wins over the file.
std::string environment_note(int field) {
    if (field == server_field && server_named_by_environment())
        return "GLORBIX_SERVER is set and wins over this in this run";
    if (field == ca_file_field && ca_file_named_by_environment())
        return "GLORBIX_CA_FILE is set and wins over this in this run";
    return "";
}

void choose(int row) {
    if (row == chosen)
        return;
    chosen = row;
    message = chosen_row().kind == Kind::text ? environment_note(chosen_row().which) : "";
}

// ---- changes ----

void adjust(int step) {
    const Row &row = chosen_row();
    if (row.kind == Kind::toggle) {
        switch_of(row.which) = !switch_of(row.which);
        changed = true;
    } else if (row.kind == Kind::volume) {
        settings.volume =
            std::clamp(settings.volume + step * volume_step, lowest_volume, highest_volume);
        changed = true;
        // The player hears the new volume.
        sound::play(sound::Effect::menu_press);
    }
}

void start_typing() {
    editing = Editing::text;
    typed = text_of(chosen_row().which);
    message = "Type, then Enter; Escape keeps what was there";
}

void activate() {
    const Row &row = chosen_row();
    if (row.kind == Kind::key) {
        editing = Editing::key;
        message = std::string("Press the new ") + row.label + "; Escape keeps " +
                  key_name(settings.keys[row.which]);
    } else if (row.kind == Kind::toggle) {
        adjust(1);
    } else if (row.kind == Kind::text) {
        start_typing();
    }
}

void stop_editing() {
    editing = Editing::nothing;
    message = chosen_row().kind == Kind::text ? environment_note(chosen_row().which) : "";
}

// The new key of the chosen row. The action that had the key before takes
// the chosen row's old key, so that no key has two actions.
void capture_key(sf::Keyboard::Key key) {
    if (key == sf::Keyboard::Escape) {
        stop_editing();
        return;
    }
    if (key_reserved(key)) {
        message = key_name(key) + " keeps a job of its own; press another key";
        return;
    }
    const int given = chosen_row().which;
    const sf::Keyboard::Key before = settings.keys[given];
    const int other = give_key(settings, given, key);
    changed = changed || before != key;
    editing = Editing::nothing;
    message = other < 0 ? ""
                        : key_name(key) + " was the " + action_label(other) + "; the " +
                              action_label(other) + " is now " + key_name(before);
}

// Takes the typed text for the chosen row when it can be used; otherwise
// says why and goes on typing.
void finish_typing() {
    const int field = chosen_row().which;
    const std::size_t first = typed.find_first_not_of(' ');
    const std::string value = first == std::string::npos
                                  ? ""
                                  : typed.substr(first, typed.find_last_not_of(' ') + 1 - first);
    std::string problem;
    if (field == server_field) {
        if (!server_value_valid(value)) {
            message = "Not an address like http://host:port or https://host:port";
            return;
        }
        if (!server_named_by_environment())
            use_server_address(value);
    } else {
        if (!ca_file_value_valid(value)) {
            message = "Give the whole path, from / or ~/";
            return;
        }
        if (!certificate_file_usable(expanded_path(value), problem)) {
            message = "That file " + problem;
            return;
        }
        if (!ca_file_named_by_environment())
            use_certificate_file(expanded_path(value), problem);
    }
    changed = changed || text_of(field) != value;
    text_of(field) = value;
    stop_editing();
}

void type_character(sf::Uint32 code) {
    if (code < 32 || code == 127 || typed.size() >= longest_typed)
        return;
    sf::Utf8::encode(code, std::back_inserter(typed));
}

void delete_character() {
    // A character of several bytes goes whole: its continuation bytes first.
    while (!typed.empty() && (static_cast<unsigned char>(typed.back()) & 0xC0) == 0x80)
        typed.pop_back();
    if (!typed.empty())
        typed.pop_back();
}

void leave() {
    editing = Editing::nothing;
    if (changed)
        save_settings();
    changed = false;
    current_window = win::menu;
}

// ---- the mouse ----

int row_at(sf::Vector2f point) {
    if (point.x <= row_left || point.x >= row_left + row_width || point.y <= rows_top)
        return -1;
    const int row = static_cast<int>((point.y - rows_top) / row_height);
    return row < row_count ? row : -1;
}

// A click acts once, when the button goes down. On the volume the left half
// of the value turns it down and the right half up.
void click_row(int row, sf::Vector2f point) {
    choose(row);
    if (rows[row].kind == Kind::volume)
        adjust(point.x < (value_left + value_right) / 2 ? -1 : 1);
    else
        activate();
}

// Returns whether Back is hovered.
bool handle_pointer() {
    const sf::Vector2i pixel = input::pointer_position();
    const sf::Vector2f point = window.mapPixelToCoords(pixel);
    const bool moved = pixel != last_pointer;
    last_pointer = pixel;
    const bool down = input::left_button_held();
    const bool clicked = down && !button_was_down;
    button_was_down = down;

    const bool back_hovered = button_hovered(backbutton);
    const int row = row_at(point);
    if (editing != Editing::nothing) {
        if (clicked && back_hovered)
            leave();
        return back_hovered;
    }
    if (moved && row >= 0)
        choose(row);
    if (clicked && back_hovered)
        leave();
    else if (clicked && row >= 0)
        click_row(row, point);
    return back_hovered;
}

// ---- drawing ----

void set_text(const sf::String &string, unsigned size) {
    text.setString(string);
    text.setCharacterSize(size);
}

void draw_centred(const sf::String &string, unsigned size, float top) {
    set_text(string, size);
    const sf::FloatRect bounds = text.getLocalBounds();
    text.setPosition(geometry::centre_x - (bounds.left + bounds.width / 2), top);
    window.draw(text);
}

std::string value_of(const Row &row) {
    switch (row.kind) {
    case Kind::key:
        return editing == Editing::key && &row == &chosen_row()
                   ? "press a key"
                   : key_name(settings.keys[row.which]);
    case Kind::toggle:
        return switch_of(row.which) ? "On" : "Off";
    case Kind::volume:
        return "<  " + std::to_string(settings.volume) + "  >";
    case Kind::text:
        if (editing == Editing::text && &row == &chosen_row())
            return typed + "_";
        if (!text_of(row.which).empty())
            return text_of(row.which);
        return row.which == server_field ? "the default" : "none";
    }
    return "";
}

// Draws `value` from the value column on, its start cut off (shown as "...")
// when it would reach past the row.
void draw_value(const std::string &value, float top) {
    const sf::String whole = sf::String::fromUtf8(value.begin(), value.end());
    const auto fits = [&](std::size_t cut) {
        text.setString(cut == 0 ? whole : "..." + whole.substring(cut));
        return text.getLocalBounds().width <= value_right - value_left;
    };
    set_text(whole, 20);
    if (!fits(0)) {
        // The fewest characters to cut: found by halves, as a typed path can
        // be long.
        std::size_t too_few = 0, enough = whole.getSize();
        while (enough - too_few > 1) {
            const std::size_t middle = (too_few + enough) / 2;
            (fits(middle) ? enough : too_few) = middle;
        }
        fits(enough);
    }
    text.setPosition(value_left, top);
    window.draw(text);
}

void draw_rows() {
    for (int i = 0; i < row_count; ++i) {
        const float top = rows_top + i * row_height;
        if (i == chosen) {
            rect.setFillColor(sf::Color(34, 34, 34, 255));
            rect.setOutlineColor(sf::Color(255, 255, 255, 255));
            rect.setOutlineThickness(2);
            rect.setSize(sf::Vector2f(row_width, row_height - 4));
            rect.setPosition(row_left, top);
            window.draw(rect);
        }
        set_text(rows[i].label, 20);
        text.setPosition(label_left, top + 1);
        window.draw(text);
        draw_value(value_of(rows[i]), top + 1);
    }
}

} // namespace

void open_options() {
    current_window = win::options;
    chosen = 0;
    editing = Editing::nothing;
    message.clear();
    changed = false;
    // A button already down, or a pointer already there, does nothing until
    // the player uses the mouse anew.
    button_was_down = input::left_button_held();
    last_pointer = input::pointer_position();
}

void leave_options() {
    leave();
}

void options_event() {
    if (event.type == sf::Event::KeyPressed) {
        const sf::Keyboard::Key key = event.key.code;
        if (editing == Editing::key) {
            capture_key(key);
        } else if (editing == Editing::text) {
            if (key == sf::Keyboard::Enter)
                finish_typing();
            else if (key == sf::Keyboard::Escape)
                stop_editing();
            else if (key == sf::Keyboard::Backspace)
                delete_character();
        } else {
            options_command(key_command(key));
        }
    } else if (event.type == sf::Event::TextEntered && editing == Editing::text) {
        type_character(event.text.unicode);
    }
}

void options_command(int which) {
    if (editing != Editing::nothing) {
        // A pad cannot type: B gives up, and A takes what the keyboard typed.
        if (which == command::back)
            stop_editing();
        else if (which == command::confirm && editing == Editing::text)
            finish_typing();
        return;
    }
    switch (which) {
    case command::up:
        choose((chosen + row_count - 1) % row_count);
        break;
    case command::down:
        choose((chosen + 1) % row_count);
        break;
    case command::left:
        adjust(-1);
        break;
    case command::right:
        adjust(1);
        break;
    case command::confirm:
        activate();
        break;
    case command::back:
        leave();
        break;
    default:
        break;
    }
}

void options_step() {
    const bool back_hovered = handle_pointer();
    window.clear(sf::Color(0, 0, 0, 255));
    text.setFillColor(sf::Color::White);
    text.setStyle(sf::Text::Regular);
    draw_back_button(back_hovered);
    if (current_window != win::options)
        return; // left by Back: this frame shows the button alone, as the other screens do
    draw_centred("Options", 40, 20);
    draw_rows();
    if (!message.empty())
        draw_centred(sf::String::fromUtf8(message.begin(), message.end()), 16, 432);
    draw_centred("Up, Down: choose    Enter or A: change    Left, Right: adjust\n"
                 "Escape, Backspace or B: back, keeping the settings",
                 14, 462);
}

// The overlays of the game screen: the pause box, the one-frame check after a
// hit, the high-score name entry, the game-over box, and the frame before a
// round in which the server is asked for the round's ticket.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "controls.h"
#include "geometry.h"
#include "globals.h"
#include "key_names.h"
#include "name_letters.h"
#include "name_rule.h"
#include "network.h"
#include "replay.h"
#include "screens.h"
#include "settings.h"
#include "sound.h"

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

const sf::Uint32 backspace_code = 8;
const sf::Uint32 enter_code = 13;
const sf::Uint32 menu_letter = 'm';
const sf::Uint32 play_letter = 'p';

// In the name entry, with a pad: true while its cursor is on the name's last
// character, which Up and Down change; false while it is on the free place
// after the name. Typing on the keyboard puts it on the free place.
bool cursor_on_last_letter = false;

void toggle_pause_state() {
    if (current_popup == popup::pause)
        current_popup = popup::none;
    else if (current_popup == popup::none)
        current_popup = popup::pause;
}

// The player's pause key, and Escape.
void toggle_pause(sf::Keyboard::Key key) {
    if (key == settings.keys[action::pause] || key == sf::Keyboard::Escape)
        toggle_pause_state();
}

// The ticket and the log of the round just ended, when the server can verify
// it: it was started from a ticket, and its log is within the caps.
std::optional<VerifiedRound> verified_round() {
    if (round_ticket.empty())
        return std::nullopt;
    const std::optional<std::string> log = protocol::round_log_text(round_log);
    if (!log)
        return std::nullopt;
    return VerifiedRound{round_ticket, *log};
}

void submit_name() {
    score_fate = send_score(name, score, verified_round());
    name_finished_round(name);
    current_popup = popup::lose;
}

// Only the codes the Hall of Fame takes in a name enter it: a name the server
// refuses would lose the score.
void type_into_name(sf::Uint32 code) {
    cursor_on_last_letter = false;
    if (code == backspace_code) {
        if (!name.empty())
            name.pop_back();
    } else if (code == enter_code) {
        submit_name();
    } else if (protocol::name_code_allowed(code) && name.size() < protocol::max_name_length) {
        name += static_cast<char>(code);
    }
}

// ---- the name entry with a pad ----

// A full name has no free place: the cursor stays on its last character.
bool cursor_on_letter() {
    return !name.empty() && (cursor_on_last_letter || name.size() >= protocol::max_name_length);
}

// Up (step 1) or Down (-1): the character under the cursor becomes the next
// or the one before; on the free place a new character begins.
void change_letter(int step) {
    if (cursor_on_letter())
        name.back() = next_name_letter(name.back(), step);
    else
        name += first_name_letter(step);
    cursor_on_last_letter = true;
}

void pad_into_name(int which) {
    switch (which) {
    case command::up:
        change_letter(1);
        break;
    case command::down:
        change_letter(-1);
        break;
    case command::right:
    case command::confirm:
        cursor_on_last_letter = false; // moves on to the free place
        break;
    case command::back:
        if (!name.empty())
            name.pop_back();
        cursor_on_last_letter = false;
        break;
    case command::pause:
        submit_name();
        break;
    default:
        break;
    }
}

// In the pause and game-over boxes: m leads to the menu, p (game over only)
// starts the next round.
void type_box_command(sf::Uint32 code) {
    if (code == menu_letter) {
        current_window = win::menu;
    } else if (code == play_letter && current_popup == popup::lose) {
        start_next_round();
    }
}

void draw_box(int colour) {
    const BoxColours &colours = box_colours[colour];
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

// The top of a text whose bottom keeps 20 pixels from the bottom of the box.
float bottom_text_top() {
    return box_top + box_height - text_height() - 20;
}

void draw_bottom_text() {
    draw_centred_text(bottom_text_top());
}

// Where the glyphs of `text` begin and end when its top is at `top`.
float glyphs_top(float top) {
    return top + text.getLocalBounds().top;
}
float glyphs_bottom(float top) {
    const sf::FloatRect bounds = text.getLocalBounds();
    return top + bounds.top + bounds.height;
}

sf::String pause_hints() {
    return "Press " + key_name(settings.keys[action::pause]) + pad_button_hint(command::pause) +
           " to resume\nPress M" + pad_button_hint(command::back) + " to go the menu";
}

sf::String game_over_hints() {
    return "Press P" + pad_button_hint(command::confirm) + " to play again\nPress M" +
           pad_button_hint(command::back) + " to go the menu";
}

void draw_pause_box() {
    set_box_text("Paused", 40);
    draw_centred_text(box_top + 50);
    set_box_text(pause_hints(), 20);
    draw_bottom_text();
}

// What the game-over box says of the round's score; nothing when no score
// was submitted. The longer lines are broken in two to fit the box.
sf::String score_fate_line() {
    switch (score_fate) {
    case fate::saved:
        return "Score saved";
    case fate::kept:
        return "Score kept: it will be sent\nwhen the server answers";
    case fate::refused:
        return "Score refused by the server";
    case fate::lost:
        return "Score not sent, and\nit could not be kept";
    default:
        return "";
    }
}

const unsigned score_fate_size = 16;

// A line in the middle of the room between the glyphs of the title (ending at
// `above`) and those of the key hints (beginning at `below`), on a whole pixel
// row so that its glyphs stay sharp.
void draw_middle_line(const sf::String &line, unsigned size, float above, float below) {
    if (line.isEmpty())
        return;
    set_box_text(line, size);
    const sf::FloatRect bounds = text.getLocalBounds();
    draw_centred_text(std::round((above + below) / 2 - bounds.top - bounds.height / 2));
}

// The texts of a box laid out as the game-over box: `title` (none when empty)
// at the top, `line` in the room below it, `hints` at the bottom.
void draw_box_texts(const sf::String &title, const sf::String &line, unsigned line_size,
                    const sf::String &hints) {
    set_box_text(hints, 20);
    const float hints_top = glyphs_top(bottom_text_top());
    float title_bottom = box_top;
    if (!title.isEmpty()) {
        set_box_text(title, 40);
        draw_centred_text(box_top + 40);
        title_bottom = glyphs_bottom(box_top + 40);
    }
    draw_middle_line(line, line_size, title_bottom, hints_top);
    set_box_text(hints, 20);
    draw_bottom_text();
}

void draw_game_over_box() {
    draw_box_texts("You got hit!", score_fate_line(), score_fate_size, game_over_hints());
}

const float name_top = box_top + 100;

// Draws a line under the pad's cursor in the name, whose string and size
// `text` holds: under the character it is on, or a letter's width after the
// name on the free place. White, then black one pixel up and left, as the
// texts are.
void draw_name_cursor() {
    if (!text.getFont())
        return;
    const std::size_t place = cursor_on_letter() ? name.size() - 1 : name.size();
    // Measured apart from `text`, whose place and scale must not count.
    const sf::Text measured(text.getString(), *text.getFont(), text.getCharacterSize());
    const float name_left = box_left + box_width / 2 - text.getLocalBounds().width / 2;
    const float left = name_left + measured.findCharacterPos(place).x;
    // A free place is about as wide as a letter: half the character size.
    const float width = place < name.size() ? measured.findCharacterPos(place + 1).x -
                                                  measured.findCharacterPos(place).x
                                            : text.getCharacterSize() / 2.f;
    rect.setOutlineThickness(0);
    rect.setSize(sf::Vector2f(std::max(width, 2.f), 2));
    for (const sf::Color colour : {sf::Color::White, sf::Color::Black}) {
        const float shift = colour == sf::Color::Black ? 1 : 0;
        rect.setFillColor(colour);
        rect.setPosition(left - shift, name_top + 19 - shift);
        window.draw(rect);
    }
}

void draw_name_entry_box() {
    // The name is UTF-8 text; an sf::String made straight from the bytes would
    // spoil every character beyond ASCII.
    set_box_text(sf::String::fromUtf8(name.begin(), name.end()), 14);
    draw_centred_text(name_top);
    const bool pad = pad_connected();
    if (pad)
        draw_name_cursor();
    // A score the server could not judge yet may still earn a place once it
    // arrives.
    set_box_text(score_unjudged ? "Maybe a high score!" : "You got a high score!", 30);
    draw_centred_text(box_top + 10);
    set_box_text("Enter your name\n(Press Enter to submit)", 20);
    draw_centred_text(box_top + 50);
    if (pad) {
        set_box_text("Up, Down: letter    A, Right: next", 14);
        draw_centred_text(name_top + 30);
        set_box_text("B: delete    Start: submit", 14);
        draw_centred_text(name_top + 48);
    }
}

// The frame after a hit: "Loading..." stays on screen while the server is
// asked whether the score earns a place. A server that cannot be asked at all
// does not lose the score: the name is asked for all the same, and the
// submission waits in the outbox until the server answers and judges it.
void ask_about_high_score() {
    set_box_text("Loading...", 40);
    draw_centred_text(box_top + 70);
    window.display();
    const HighScoreAnswer answer = ask_is_highscore(score);
    if (answer == HighScoreAnswer::no) {
        current_popup = popup::lose;
        return;
    }
    current_popup = popup::win;
    name.clear();
    cursor_on_last_letter = false;
    score_unjudged = answer == HighScoreAnswer::unreachable;
    // The fanfare is for a place the server has granted, not a maybe.
    if (!score_unjudged)
        sound::play(sound::Effect::high_score);
}

// The frame before a round: "Loading..." stays on screen while the server is
// asked for the round's ticket. With one the round starts from its seed, so
// that the server can re-play it; without one it starts as any round does.
// Nothing may draw a random number between here and the round's first frame
// of play, which runs in the next frame.
void ask_for_round_ticket() {
    set_box_text("Loading...", 40);
    draw_centred_text(box_top + 70);
    window.display();
    const std::optional<RoundTicket> ticket = ask_new_round(current_rules_version);
    if (ticket)
        restart_from_ticket(ticket->round, ticket->seed);
    else
        restart();
}

} // namespace

void start_next_round() {
    if (!may_ask_for_round_ticket()) {
        restart();
        return;
    }
    current_popup = popup::ticket;
    // No frame of play before the round has begun.
    paused = true;
}

std::string pad_button_hint(int which) {
    return pad_connected() ? std::string(" or ") + pad_button_name(which) : "";
}

void draw_message_box(int colour, const sf::String &title, const sf::String &line,
                      unsigned line_size, const sf::String &hints) {
    draw_box(colour);
    draw_box_texts(title, line, line_size, hints);
}

void overlay_event() {
    if (event.type == sf::Event::KeyPressed) {
        toggle_pause(event.key.code);
    } else if (event.type == sf::Event::TextEntered) {
        if (current_popup == popup::win)
            type_into_name(event.text.unicode);
        else if (current_popup == popup::lose || current_popup == popup::pause)
            type_box_command(event.text.unicode);
    } else if (event.type == sf::Event::LostFocus) {
        pause_the_round();
    }
}

void overlay_command(int which) {
    switch (current_popup) {
    case popup::none:
        if (which == command::pause)
            toggle_pause_state();
        break;
    case popup::pause:
        if (which == command::pause || which == command::confirm)
            toggle_pause_state();
        else if (which == command::back)
            current_window = win::menu;
        break;
    case popup::lose:
        if (which == command::confirm)
            start_next_round();
        else if (which == command::back)
            current_window = win::menu;
        break;
    case popup::win:
        pad_into_name(which);
        break;
    default:
        break;
    }
}

// A player who switches to another window, or whose pad goes away, during a
// round finds it paused, as if P had been pressed: the round would otherwise
// run on unsteered.
void pause_the_round() {
    if (current_window == win::game && current_popup == popup::none)
        current_popup = popup::pause;
}

void overlay_step() {
    if (current_popup == popup::none) {
        paused = false;
        window.setMouseCursorVisible(false);
        // Each box keeps the colour drawn in the last frame before it opened.
        popup_color = draw_popup_color(draws());
        return;
    }
    paused = true;
    window.setMouseCursorVisible(true);
    draw_box(popup_color);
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
    case popup::ticket:
        ask_for_round_ticket();
        break;
    default:
        break;
    }
}

// The watching screen: a round re-played from its log by the shared rules,
// one frame of play per frame shown (four with Right held), and drawn by the
// game screen's own playfield code. What it adds lies in the status bar's
// empty end, so the playfield looks as it did when the round was played.
#include <optional>

#include "button_hover.h"
#include "controls.h"
#include "cookie_look.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "replay.h"
#include "screens.h"
#include "settings.h"

namespace {

// Frames of play per frame shown while Right is held.
const int fast_forward = 4;

// The colour scheme of the box of a round that cannot be shown: red.
const int cannot_show_colour = 1;

struct Watching {
    std::optional<RoundReplay> replay; // none: the round cannot be shown
    std::string name;                  // UTF-8; empty when not known
    bool paused = false;
    WatchExit exit = WatchExit::hall_of_fame;
};

Watching watching;

// Room kept free between the status bar's texts, samples and button.
const int status_gap = 6;

// A small Back button at the right end of the status bar, where it covers
// nothing of the playfield; left of the cookie samples while they show.
MenuButton watch_back_button() {
    const int width = 50;
    const int right =
        settings.cookie_symbols ? cookie_samples_left() - status_gap : geometry::window_width;
    return MenuButton{"Back", right - width, 0, width, geometry::status_bar_height,
                      false,  button::back};
}

void open_screen(std::optional<RoundReplay> replay, const std::string &name, WatchExit exit) {
    watching.replay = std::move(replay);
    watching.name = name;
    watching.paused = false;
    watching.exit = exit;
    current_window = win::watch;
}

// The round stays until the next one is opened: the frame of the click on
// Back still draws it.
void leave() {
    if (watching.exit == WatchExit::quit)
        window.close();
    else
        current_window = win::highscores; // as it was: no second fetch
}

bool round_shown() {
    return watching.replay.has_value();
}

bool box_shown() {
    return !round_shown() || watching.replay->over() || watching.paused;
}

// Only a round still going can pause.
void toggle_pause() {
    if (round_shown() && !watching.replay->over())
        watching.paused = !watching.paused;
}

void play_frames() {
    if (!round_shown() || watching.paused)
        return;
    const bool hurried = direction_held(dir::right) || input::key_held(sf::Keyboard::Right);
    const int frames = hurried ? fast_forward : 1;
    for (int i = 0; i < frames && !watching.replay->over(); ++i)
        watching.replay->play_next_frame();
}

// The line and the Back button's label have texts of their own, kept from
// frame to frame: their glyphs are laid out once, not in every frame as the
// shared text's would be, so that watching costs about what playing does.
sf::Text watching_text, back_text;

// `shown` in the HUD's look: size 14, white, regular, its top at y = -3 as
// the HUD's. What has not changed since the last frame is left alone.
void set_status_text(sf::Text &shown, const sf::String &string, float x) {
    shown.setFont(*text.getFont());
    shown.setString(string);
    shown.setCharacterSize(14);
    shown.setStyle(sf::Text::Regular);
    shown.setFillColor(sf::Color::White);
    shown.setPosition(x, -3.f);
}

// "Watching NAME" ending left of `right`: a name too long for the room
// loses its last characters to an ellipsis. Worked out again only when the
// name or the room changes.
const sf::String &watching_line(const std::string &utf8, float right) {
    static std::string fitted_name;
    static float fitted_right = -1;
    static sf::String fitted;
    if (utf8 == fitted_name && right == fitted_right)
        return fitted;
    sf::String name = sf::String::fromUtf8(utf8.begin(), utf8.end());
    set_status_text(watching_text, "Watching " + name, watch_bar_left);
    const auto too_long = [right] {
        const sf::FloatRect bounds = watching_text.getGlobalBounds();
        return bounds.left + bounds.width > right;
    };
    while (too_long() && !name.isEmpty()) {
        name.erase(name.getSize() - 1);
        set_status_text(watching_text, "Watching " + name + sf::String(sf::Uint32(0x2026)),
                        watch_bar_left);
    }
    fitted_name = utf8;
    fitted_right = right;
    fitted = watching_text.getString();
    return fitted;
}

// The line, ending left of `right`. A round's empty name is shown as the
// Hall of Fame shows it; a round that cannot be shown and has no name gets
// no line.
void draw_watching_line(float right) {
    std::string name = watching.name;
    if (name.empty() && round_shown())
        name = "Anonymous";
    if (name.empty())
        return;
    set_status_text(watching_text, watching_line(name, right), watch_bar_left);
    window.draw(watching_text);
}

void draw_watch_back_button(const MenuButton &b, bool hovered) {
    // The outline, one pixel, lies just inside the button's rectangle.
    rect.setFillColor(hovered ? sf::Color(34, 34, 34, 255) : sf::Color(0, 0, 0, 255));
    rect.setOutlineColor(sf::Color::White);
    rect.setOutlineThickness(1.f);
    rect.setSize(sf::Vector2f(b.width - 2, b.height - 2));
    rect.setPosition(b.x + 1, b.y + 1);
    window.draw(rect);
    set_status_text(back_text, b.label, 0.f);
    const sf::FloatRect bounds = back_text.getLocalBounds();
    back_text.setPosition(b.x + b.width / 2.f - (bounds.left + bounds.width / 2), -3.f);
    window.draw(back_text);
}

void draw_box() {
    const std::string leave_hint =
        "Press M" + pad_button_hint(command::back) +
        (watching.exit == WatchExit::quit ? " to quit" : " for the Hall of Fame");
    if (!round_shown())
        draw_message_box(cannot_show_colour, "", "This round cannot be shown", 20, leave_hint);
    else if (watching.replay->over())
        draw_message_box(watching.replay->colour(), "Replay over", "", 20, leave_hint);
    else if (watching.paused)
        draw_message_box(watching.replay->colour(), "Paused", "", 20,
                         "Press Space" + pad_button_hint(command::pause) + " to go on\n" +
                             leave_hint);
}

} // namespace

void start_watching(const WatchableRound &round, WatchExit exit) {
    open_screen(RoundReplay(round.origin, round.log), round.name, exit);
}

void start_watching_nothing(const std::string &name, WatchExit exit) {
    open_screen(std::nullopt, name, exit);
}

const RoundReplay *watched_replay() {
    return round_shown() ? &*watching.replay : nullptr;
}

void watch_step() {
    window.setMouseCursorVisible(true);
    const MenuButton back = watch_back_button();
    const bool back_hovered = button_hovered(back);
    if (back_hovered && input::left_button_held())
        leave();
    else
        play_frames();

    if (round_shown())
        playfield_draw(watching.replay->round());
    else
        window.clear(sf::Color(0, 0, 0, 255));
    draw_watching_line(static_cast<float>(back.x - status_gap));
    draw_watch_back_button(back, back_hovered);
    if (box_shown())
        draw_box();
}

void watch_event() {
    // Space pauses, unless it is the player's pause key, which comes as a
    // command.
    if (event.type == sf::Event::KeyPressed && event.key.code == sf::Keyboard::Space &&
        key_command(sf::Keyboard::Space) != command::pause)
        toggle_pause();
    else if (event.type == sf::Event::TextEntered && event.text.unicode == 'm' && box_shown())
        leave();
}

void watch_command(int which) {
    if (which == command::back)
        leave();
    else if (which == command::pause)
        toggle_pause();
    else if (which == command::confirm && watching.paused)
        toggle_pause();
    else if (which == command::confirm && box_shown())
        leave();
}

// The whole state of the game: global objects that live for the whole run.
#pragma once

#include <SFML/Graphics.hpp>
#include <string>
#include <vector>

#include "badguy.h"
#include "cookie.h"
#include "main.h"
#include "player.h"

// Built and opened by main (open_window), not at static initialisation:
// SFML's window constructor already needs an X display and aborts without
// one, and the rules must be testable without a display. Use it only once
// window_exists() is true.
extern sf::RenderWindow &window;
bool window_exists();
// Builds the window object, unopened; only open_window() calls it, once it
// knows a display is there.
void build_window();
extern sf::Event event;
extern Player player;
extern std::vector<Cookie> cookies;
extern std::vector<Badguy> badguys;
extern sf::CircleShape circle;
extern sf::RectangleShape rect;
extern sf::Font fontMain;
extern sf::Text text;
extern std::vector<MenuButton> menubuttons;
extern std::vector<Score> scorevec;
extern MenuButton backbutton;
extern int score;
extern bool paused;
extern int current_window;
extern int current_popup;
extern int popup_color;
extern std::string name;
// What became of the score of the round just ended (a fate enumerator):
// fate::none until a submission is made.
extern int score_fate;
// True when the name entry is offered because the server could not be asked
// whether the score earns a place: the server judges it once it has it.
// restart() clears both.
extern bool score_unjudged;

// Begins a new round.
void restart();

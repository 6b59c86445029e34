// The whole state of the game: global objects that live for the whole run.
#pragma once

#include <SFML/Graphics.hpp>
#include <string>
#include <vector>

#include "badguy.h"
#include "cookie.h"
#include "main.h"
#include "player.h"

// Opened by main (open_window), not at static initialisation, so that the
// rules can be tested without a display.
extern sf::RenderWindow window;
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

// Begins a new round.
void restart();

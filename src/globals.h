// The whole state of the game: global objects that live for the whole run.
#pragma once

#include <SFML/Graphics.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "glibc_rand.h"
#include "main.h"
#include "replay.h"
#include "round.h"
#include "round_log.h"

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
// The round in play (or the last one played). player, cookies, badguys and
// score are its parts, under the names the screens use.
extern Round current_round;
extern Player &player;
extern std::vector<Cookie> &cookies;
extern std::vector<Badguy> &badguys;
extern sf::CircleShape circle;
extern sf::RectangleShape rect;
extern sf::Font fontMain;
extern sf::Text text;
extern std::vector<MenuButton> menubuttons;
extern std::vector<Score> scorevec;
extern MenuButton backbutton;
extern int &score;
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

// The game's one generator of random numbers: the C library's rand()
// sequence, seeded at start-up with the time, and again with a round's seed
// for a round that has one.
extern GlibcRand game_rand;
// Every random number of the game is drawn from here: game_rand, unless a test
// scripts the numbers.
RandomDraws &draws();
// Makes draws() give `scripted` (kept by pointer); nullptr goes back to
// game_rand.
void script_draws(RandomDraws *scripted);

// The log of the round in play: the direction of every frame of play so far.
// When the round has ended with a hit it is complete, and with the seed the
// round was started from (none for a round started by restart()) it is what
// the server needs to re-play the round.
extern protocol::RoundLog round_log;
extern std::optional<std::uint32_t> round_seed;
// The id of the server's ticket the round in play was started from; empty for
// a round the server cannot verify.
extern std::string round_ticket;
// Where the numbers of the round in play began: the generator's seed and the
// draws made since, before the cookies were placed (none while a test
// scripts the numbers). With the log it re-plays any round, also one started
// by restart(), for watching.
extern std::optional<RoundOrigin> round_origin;

// Begins a new round.
void restart();
// Begins a new round from `seed`: the generator is seeded with it right before
// the cookies are placed, so that the round can be re-played. Nothing may draw
// from the generator between this and the round's first frame of play.
void restart_from_seed(std::uint32_t seed);
// Begins a new round from a server's ticket: restart_from_seed with its seed,
// and the ticket's id kept for the round's submission.
void restart_from_ticket(const std::string &ticket, std::uint32_t seed);

// A round: the player, the cookies and the bad guys, the score, and one frame
// of play. The game runs these on its globals with its own generator; a
// re-play (replay.h) runs them on a round of its own.
#pragma once

#include <vector>

#include "badguy.h"
#include "cookie.h"
#include "player.h"
#include "random_draws.h"

struct Round {
    Player player;
    std::vector<Cookie> cookies;
    std::vector<Badguy> badguys;
    int score = 0;
};

// The game's five cookies, one of each type in type order, not placed yet.
std::vector<Cookie> one_cookie_of_each_type();

// Places every cookie anew, in vector order.
void place_cookies(std::vector<Cookie> &cookies, RandomDraws &draws);

// Begins a round: score 0, the cookies placed anew, no bad guys, the player
// standing still in the middle with normal controls.
void start_round(Round &round, RandomDraws &draws);

// One frame of play, the player steering `direction` (a dir value; dir::none
// keeps its course): the player moves, then each bad guy moves and is tested,
// then each cookie grows and may be eaten (its effect, a point, a new place
// and a new bad guy). Returns whether a bad guy hit the player; a hit does not
// stop the frame.
bool play_frame(Round &round, char direction, RandomDraws &draws);

// The colour scheme of the overlay box, 0 to 3. The game draws it in every
// frame of its game screen that ends with no overlay open: after every frame
// of play but the one with the hit, and in the frame that closes a pause
// (which runs no frame of play, since the pause held until then). Between two
// frames of play there is therefore exactly one colour draw.
int draw_popup_color(RandomDraws &draws);

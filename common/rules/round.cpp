#include "round.h"

#include "geometry.h"

namespace {

void apply_effect(Player &player, int cookie_type) {
    switch (cookie_type) {
    case Cookie::Grow:
        player.grow();
        break;
    case Cookie::Shrink:
        player.shrink();
        break;
    case Cookie::Speed:
        player.faster();
        break;
    case Cookie::Slow:
        player.slower();
        break;
    case Cookie::Reverse:
        player.reverseKeys();
        break;
    default:
        break;
    }
}

// A new bad guy comes in from the half of the playfield away from the player.
// Its random numbers are drawn in the order height, xSpeed, ySpeed.
void add_badguy(Round &round, RandomDraws &draws) {
    const int x = round.player.getX() >= geometry::centre_x ? -5 : geometry::window_width + 5;
    const int y = draws.next() % geometry::window_height;
    const int x_speed = draws.next() % 3 + 1;
    const int y_speed = draws.next() % 3 + 1;
    round.badguys.push_back(Badguy(x, y, x_speed, y_speed));
}

// A hit does not stop the frame: the rest of the bad guys still move.
bool move_badguys(Round &round) {
    bool hit = false;
    for (Badguy &badguy : round.badguys) {
        badguy.move();
        if (round.player.hitTestCircle(badguy.getX(), badguy.getY(), badguy.getRadius()))
            hit = true;
    }
    return hit;
}

// The effect of an eaten cookie takes hold at once, so later cookies are
// tested against the player's new size. A cookie is tested with its radius
// after this frame's growth, so one placed last frame can be eaten at radius 1.
void move_cookies(Round &round, RandomDraws &draws) {
    for (Cookie &cookie : round.cookies) {
        cookie.move();
        if (!round.player.hitTestCircle(cookie.getX(), cookie.getY(), cookie.getRadius()))
            continue;
        apply_effect(round.player, cookie.getType());
        round.score = round.score + 1;
        cookie.flip(draws);
        add_badguy(round, draws);
    }
}

} // namespace

std::vector<Cookie> one_cookie_of_each_type() {
    return {Cookie(Cookie::Grow), Cookie(Cookie::Shrink), Cookie(Cookie::Speed),
            Cookie(Cookie::Slow), Cookie(Cookie::Reverse)};
}

void place_cookies(std::vector<Cookie> &cookies, RandomDraws &draws) {
    for (Cookie &cookie : cookies)
        cookie.flip(draws);
}

void start_round(Round &round, RandomDraws &draws) {
    round.score = 0;
    place_cookies(round.cookies, draws);
    round.badguys.clear();
    round.player.restart();
}

bool play_frame(Round &round, char direction, RandomDraws &draws) {
    round.player.move(direction);
    const bool hit = move_badguys(round);
    move_cookies(round, draws);
    return hit;
}

int draw_popup_color(RandomDraws &draws) {
    return draws.next() % 4;
}

// The rules of a round: one frame of play.
#include <cstdlib>

#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "screens.h"

namespace {

// One direction counts per frame, with the priority Up, Down, Left, Right.
char arrow_direction() {
    if (input::key_held(sf::Keyboard::Up))
        return dir::up;
    if (input::key_held(sf::Keyboard::Down))
        return dir::down;
    if (input::key_held(sf::Keyboard::Left))
        return dir::left;
    if (input::key_held(sf::Keyboard::Right))
        return dir::right;
    return dir::none;
}

void apply_effect(int cookie_type) {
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
void add_badguy() {
    const int x = player.getX() >= geometry::centre_x ? -5 : geometry::window_width + 5;
    const int y = std::rand() % geometry::window_height;
    const int x_speed = std::rand() % 3 + 1;
    const int y_speed = std::rand() % 3 + 1;
    badguys.push_back(Badguy(x, y, x_speed, y_speed));
}

// A hit does not stop the frame: the rest of the bad guys and the cookies
// are still handled.
void move_badguys() {
    for (Badguy &badguy : badguys) {
        badguy.move();
        if (player.hitTestCircle(badguy.getX(), badguy.getY(), badguy.getRadius()))
            current_popup = popup::die;
    }
}

// The effect of an eaten cookie takes hold at once, so later cookies are
// tested against the player's new size. A cookie is tested with its radius
// after this frame's growth, so one placed last frame can be eaten at radius 1.
void move_cookies() {
    for (Cookie &cookie : cookies) {
        cookie.move();
        if (!player.hitTestCircle(cookie.getX(), cookie.getY(), cookie.getRadius()))
            continue;
        apply_effect(cookie.getType());
        score = score + 1;
        cookie.flip();
        add_badguy();
    }
}

} // namespace

void gameplay_update() {
    if (paused)
        return;
    player.move(arrow_direction());
    move_badguys();
    move_cookies();
}

/*
 * Keeps the player's circle within fixed limits. restart gives the start values, and each cookie
 * effect changes the radius by 2 or the speed by 1, then clamps it to its range. The square test
 * compares bounding boxes.
 */
#include "player.h"

#include "geometry.h"

namespace {
const int min_radius = 4;
const int max_radius = 30;
const int min_speed = 1;
const int max_speed = 10;
} // namespace

Player::Player() {
    restart();
}

void Player::restart() {
    reverse = false;
    direction = dir::none;
    radius = 10;
    x = geometry::centre_x;
    y = geometry::centre_y;
    speed = 3;
}

void Player::grow() {
    radius += 2;
    if (radius > max_radius)
        radius = max_radius;
}

// From the start radius of 10, three shrinks give 8, 6, then 4, and a fourth leaves it at 4.
void Player::shrink() {
    radius -= 2;
    if (radius < min_radius)
        radius = min_radius;
}

void Player::faster() {
    speed += 1;
    if (speed > max_speed)
        speed = max_speed;
}

void Player::slower() {
    speed -= 1;
    if (speed < min_speed)
        speed = min_speed;
}

void Player::reverseKeys() {
    reverse = !reverse;
}

// Sides that only touch count as a hit, since every comparison uses >= or <=.
bool Player::hitTestSquare(int hitX, int hitY, int hitRadius) const {
    return x + radius >= hitX - hitRadius && x - radius <= hitX + hitRadius &&
           y + radius >= hitY - hitRadius && y - radius <= hitY + hitRadius;
}

#include "badguy.h"

namespace {
const int field_width = 720;
const int field_height = 576;
const int status_bar_height = 15;
} // namespace

Badguy::Badguy(int X, int Y, int XSpeed, int YSpeed)
    : radius(6), x(X), y(Y), xSpeed(XSpeed), ySpeed(YSpeed) {}

void Badguy::move() {
    // A bad guy turns only while it is past an edge and still heading out,
    // so one created beyond the left edge moving right simply comes in.
    if (x - radius < 0 && xSpeed < 0)
        xSpeed = -xSpeed;
    if (x + radius > field_width && xSpeed > 0)
        xSpeed = -xSpeed;
    if (y - radius < status_bar_height && ySpeed < 0)
        ySpeed = -ySpeed;
    if (y + radius > field_height && ySpeed > 0)
        ySpeed = -ySpeed;

    x = x + xSpeed;
    y = y + ySpeed;
}

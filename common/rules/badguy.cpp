#include "badguy.h"

#include "geometry.h"

Badguy::Badguy(int X, int Y, int XSpeed, int YSpeed)
    : radius(6), x(X), y(Y), xSpeed(XSpeed), ySpeed(YSpeed) {}

void Badguy::move() {
    // A bad guy turns only while it is past an edge and still heading out,
    // so one created beyond the left edge moving right simply comes in.
    if (x - radius < 0 && xSpeed < 0)
        xSpeed = -xSpeed;
    if (x + radius > geometry::window_width && xSpeed > 0)
        xSpeed = -xSpeed;
    if (y - radius < geometry::status_bar_height && ySpeed < 0)
        ySpeed = -ySpeed;
    if (y + radius > geometry::window_height && ySpeed > 0)
        ySpeed = -ySpeed;

    x = x + xSpeed;
    y = y + ySpeed;
}

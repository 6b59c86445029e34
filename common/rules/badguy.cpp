/*
 * Places a bad guy with its position and speed; radius is 6.
 */
#include "badguy.h"

Badguy::Badguy(int X, int Y, int XSpeed, int YSpeed)
    : radius(6), x(X), y(Y), xSpeed(XSpeed), ySpeed(YSpeed) {}

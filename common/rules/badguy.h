// An enemy circle that travels in a straight line and bounces off the edges
// of the playfield.
#pragma once

#include "geometry.h"

class Badguy {
  private:
    int radius; // always 6
    int x;
    int y;
    int xSpeed; // positive to the right
    int ySpeed; // positive downwards

  public:
    Badguy(int X, int Y, int XSpeed, int YSpeed);

    // Bounces off the edges it already reaches past, then takes one step.
    // Inline: a round moves every bad guy in every frame.
    void move() {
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

    int getX() const { return x; }
    int getY() const { return y; }
    int getRadius() const { return radius; }
};

// An enemy circle that travels in a straight line and bounces off the edges
// of the playfield.
#pragma once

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
    void move();

    int getX() const { return x; }
    int getY() const { return y; }
    int getRadius() const { return radius; }
};

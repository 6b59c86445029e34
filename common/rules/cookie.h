// A food circle: grows in at a random spot and jumps elsewhere when eaten.
#pragma once

#include "random_draws.h"

class Cookie {
  private:
    int x;
    int y;
    int radius; // 0 to 5
    int type;   // a CookieTypes value, fixed at construction

    static const int full_radius = 5;

  public:
    // The type decides the colour and the effect on the player when eaten.
    enum CookieTypes { Grow = 0, Shrink = 1, Speed = 2, Slow = 3, Reverse = 4 };

    explicit Cookie(int Type);

    // Places the cookie anew at random, radius 0: two draws, x's first.
    void flip(RandomDraws &draws);
    // Grows the radius by 1, up to 5. Inline: every frame grows every cookie.
    void move() {
        if (radius < full_radius)
            radius = radius + 1;
    }

    int getX() const { return x; }
    int getY() const { return y; }
    int getRadius() const { return radius; }
    int getType() const { return type; }
};

// The player's circle.
#pragma once

#include "circles.h"
#include "geometry.h"

// Directions of travel of the player's circle.
namespace dir {
enum { up = 0, down = 1, right = 2, left = 3, none = 4 };
}

class Player {
  private:
    int radius;
    int x;
    int y;
    int speed;
    int direction; // a dir enumerator; dir::none means standing still
    bool reverse;

  public:
    Player();

    int getX() const { return x; }
    int getY() const { return y; }
    int getRadius() const { return radius; }
    int getSpeed() const { return speed; }

    // Takes the direction asked for this frame (dir::none keeps the current
    // one) and moves one step, staying inside the playfield. Inline: a
    // re-play runs it for every frame of a round.
    void move(char Dir) {
        if (Dir != dir::none)
            direction = Dir;

        // The stored direction is the key's; reversed controls only turn the step.
        const int step = reverse ? -speed : speed;
        switch (direction) {
        case dir::up:
            y -= step;
            break;
        case dir::down:
            y += step;
            break;
        case dir::right:
            x += step;
            break;
        case dir::left:
            x -= step;
            break;
        default:
            break;
        }

        // Four separate tests, each on the values left by the one before.
        if (x - radius < 0)
            x = radius;
        // The player stays below the status bar.
        if (x + radius > geometry::window_width)
            x = geometry::window_width - radius;
        if (y - radius < geometry::status_bar_height)
            y = radius + geometry::status_bar_height;
        if (y + radius > geometry::window_height)
            y = geometry::window_height - radius;
    }
    // The values of a new round: standing still in the middle of the window.
    void restart();

    void grow();
    void shrink();
    void faster();
    void slower();
    void reverseKeys();

    // Whether the circles overlap; circles that only touch do not. Inline:
    // a round asks it for every bad guy in every frame.
    bool hitTestCircle(int hitX, int hitY, int hitRadius) const {
        return circles_overlap(hitX - x, y - hitY, radius + hitRadius);
    }
    // Whether the bounding squares overlap; squares that only touch do.
    bool hitTestSquare(int hitX, int hitY, int hitRadius) const;
};

// A greedy player of the round in the game's globals: after a few cookies it
// heads straight at the nearest bad guy, so that a round ends soon. It knows
// when the controls are reversed from the Reverse cookies it saw eaten.
#pragma once

#include <cstdlib>
#include <vector>

#include "globals.h"

class GreedySteering {
  public:
    // The direction for the next frame: toward the nearest cookie while the
    // score is under `appetite` (or no bad guy is about), else toward the
    // nearest bad guy.
    int steer(int appetite) const {
        int target_x = 0, target_y = 0;
        if (score < appetite || badguys.empty())
            nearest(cookies, target_x, target_y);
        else
            nearest(badguys, target_x, target_y);
        const int dx = target_x - player.getX(), dy = target_y - player.getY();
        int direction = std::abs(dx) >= std::abs(dy) ? (dx > 0 ? dir::right : dir::left)
                                                     : (dy > 0 ? dir::down : dir::up);
        if (reversed_) // up and down, right and left are neighbours
            direction ^= 1;
        return direction;
    }

    // After a frame of play: a Reverse cookie at radius 0 was eaten in it.
    void note_frame() {
        for (const Cookie &cookie : cookies)
            if (cookie.getType() == Cookie::Reverse && cookie.getRadius() == 0)
                reversed_ = !reversed_;
    }

  private:
    template <typename Thing>
    static void nearest(const std::vector<Thing> &things, int &x, int &y) {
        long best = -1;
        for (const Thing &thing : things) {
            const long dx = thing.getX() - player.getX(), dy = thing.getY() - player.getY();
            if (best < 0 || dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                x = thing.getX();
                y = thing.getY();
            }
        }
    }

    bool reversed_ = false;
};

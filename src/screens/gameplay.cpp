// One frame of play on the game screen: the player's keys or a pad steer, the
// shared rules play the frame, and the frame goes into the round's log.
#include "controls.h"
#include "globals.h"
#include "screens.h"

namespace {

// One direction counts per frame, with the priority Up, Down, Left, Right.
char held_direction() {
    for (int direction : {dir::up, dir::down, dir::left, dir::right})
        if (direction_held(direction))
            return static_cast<char>(direction);
    return dir::none;
}

} // namespace

void gameplay_update() {
    if (paused)
        return;
    const char direction = held_direction();
    protocol::record_frame(round_log, direction);
    if (play_frame(current_round, direction, draws()))
        current_popup = popup::die;
}

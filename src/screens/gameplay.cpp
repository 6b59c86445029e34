// One frame of play on the game screen: the arrow keys steer, the shared rules
// play the frame, and the frame goes into the round's log.
#include "globals.h"
#include "input.h"
#include "screens.h"

namespace {

// One direction counts per frame, with the priority Up, Down, Left, Right.
char arrow_direction() {
    if (input::key_held(sf::Keyboard::Up))
        return dir::up;
    if (input::key_held(sf::Keyboard::Down))
        return dir::down;
    if (input::key_held(sf::Keyboard::Left))
        return dir::left;
    if (input::key_held(sf::Keyboard::Right))
        return dir::right;
    return dir::none;
}

} // namespace

void gameplay_update() {
    if (paused)
        return;
    const char direction = arrow_direction();
    protocol::record_frame(round_log, direction);
    if (play_frame(current_round, direction, draws()))
        current_popup = popup::die;
}

// One frame of play on the game screen: the player's keys or a pad steer, the
// shared rules play the frame, the frame goes into the round's log, and what
// happened in it is heard; a round that ends is kept for watching.
#include "controls.h"
#include "globals.h"
#include "screens.h"
#include "sound.h"

namespace {

// One direction counts per frame, with the priority Up, Down, Left, Right.
char held_direction() {
    for (int direction : {dir::up, dir::down, dir::left, dir::right})
        if (direction_held(direction))
            return static_cast<char>(direction);
    return dir::none;
}

// A cookie eaten in the frame just played has jumped to its new place at
// radius 0; every other one has grown to at least 1.
void sound_the_cookies_eaten() {
    for (const Cookie &cookie : cookies)
        if (cookie.getRadius() == 0)
            sound::play(sound::cookie_effect(cookie.getType()));
}

} // namespace

void gameplay_update() {
    if (paused)
        return;
    const char direction = held_direction();
    protocol::record_frame(round_log, direction);
    const bool hit = play_frame(current_round, direction, draws());
    sound_the_cookies_eaten();
    if (hit) {
        current_popup = popup::die;
        sound::play(sound::Effect::hit);
        keep_finished_round();
    }
}

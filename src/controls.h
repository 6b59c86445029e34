// What the keys and the gamepads mean to the game: the directions held, and
// the commands of the menus and boxes (choose, back, pause, ...).
//
// The keys of the four directions and of pause are the player's
// (settings.keys); the pads' buttons are given their jobs by one table
// (controls.cpp). A pad steers with its D-pad or its left stick, past a dead
// zone.
#pragma once

#include <SFML/Window/Keyboard.hpp>
#include <vector>

#include "input.h"

// The commands of the menus and boxes. The four directions carry the values
// of the player's directions (dir::up ... dir::left).
namespace command {
enum {
    none = -1,
    up = 0,
    down = 1,
    right = 2,
    left = 3,
    confirm = 4,
    back = 5,
    pause = 6,
    options = 7
};
}

// Whether direction `direction` (dir::up ... dir::left) is held: its key, or
// a pad pointing that way.
bool direction_held(int direction);

// The direction a pad points: the D-pad first (up, down, left, right, in that
// order, as for the keys), else the left stick along the axis pushed further,
// past the dead zone; dir::none when neither points anywhere.
int pad_direction(const input::PadState &pad);

// The command of a key pressed on a menu-like screen: the key of a
// direction, or else an arrow key, moves; Enter chooses; Escape and Backspace
// go back; O opens the Options; the pause key is command::pause.
int key_command(sf::Keyboard::Key key);

// What the pads did since the last call: their commands in the order they
// came (a button pressed, a direction pointed, and again while it stays
// pointed, after a pause), and whether a pad was unplugged. The frame loop
// calls it once per frame, after the window's events.
struct PadNews {
    std::vector<int> commands;
    bool unplugged = false;
};
PadNews read_pad_news();

// Forgets what the pads did before, so that the next read_pad_news() sees
// every button held as pressed anew (for tests).
void forget_pad_news();

// Whether a pad is plugged in.
bool pad_connected();

// The name of the pad button that gives `which` ("A", "B", "Start",
// "Select"); empty when none does.
const char *pad_button_name(int which);

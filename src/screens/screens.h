// The screen steps the frame loop chooses from. Each takes no arguments and
// works on the globals of globals.h.
#pragma once

#include <cstddef>

// The main menu (menu_screen.cpp).
void menu_step();

// The game screen: update, drawing, overlays (gameplay.cpp, playfield.cpp, overlays.cpp).
void gameplay_update();
void playfield_draw();
void overlay_event(); // the overlay rules for the event held in `event` (keys, text, focus loss)
void overlay_step();

// The Hall of Fame, Help and Credits screens (secondary_screens.cpp).
void secondary_screen_step();
// Called when the player chooses Scores on the menu: the Hall of Fame asks the
// server again, even when the last list had no rows.
void forget_hall_of_fame_fetch();
// Draws the rows of scorevec below the title, in the Hall of Fame's layout,
// from the first down to the last that can show above `bottom` (in drawing
// coordinates; the screen passes the bottom of the window). Returns the
// number of rows drawn.
std::size_t draw_hall_of_fame_rows(float bottom);

// The screen steps the frame loop chooses from. Each takes no arguments and
// works on the globals of globals.h.
#pragma once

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

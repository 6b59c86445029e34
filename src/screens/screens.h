// The screen steps the frame loop chooses from. Each takes no arguments and
// works on the globals of globals.h.
#pragma once

#include <cstddef>

// The main menu (menu_screen.cpp).
void menu_step();
// A command of the keys or a pad on the menu (controls.h): Up and Down move
// the highlight, Enter or A presses the lit button, O or Select opens the
// Options.
void menu_command(int which);
// Puts the highlight out: the pointer lights the buttons again (for tests).
void forget_menu_highlight();

// The Options screen (options_screen.cpp).
void open_options();
void options_step();
// The Options' rules for the event held in `event` (key presses, typed text).
void options_event();
// A command of a pad on the Options screen (controls.h).
void options_command(int which);
// Leaves the Options for the menu, keeping the settings in their file when
// they changed (Back, and the window closed while they are shown).
void leave_options();

// The game screen: update, drawing, overlays (gameplay.cpp, playfield.cpp, overlays.cpp).
void gameplay_update();
void playfield_draw();
void overlay_event(); // the overlay rules for the event held in `event` (keys, text, focus loss)
void overlay_step();
// The overlay rules for a pad's command (controls.h): Start pauses and
// resumes; in the pause box A resumes and B leads to the menu; in the
// game-over box A plays again and B leads to the menu; in the name entry Up
// and Down change the letter under the cursor, Right and A move on, B
// deletes and Start submits.
void overlay_command(int which);
// Pauses a round in play (a focus loss, a pad unplugged).
void pause_the_round();
// Play on the menu, and p (or A on a pad) after a game over: the next round
// begins in the next frame, after the server has been asked for its ticket
// under "Loading..." (popup::ticket); at once, as restart() begins it, when
// the server was out of reach a moment ago.
void start_next_round();

// The Hall of Fame, Help and Credits screens (secondary_screens.cpp).
void secondary_screen_step();
// A command of the keys or a pad on these screens (controls.h): Escape,
// Backspace or B is Back.
void secondary_command(int which);
// The Back button in the bottom-left corner, shared with the Options.
void draw_back_button(bool hovered);
// Called when the player chooses Scores on the menu: the Hall of Fame asks the
// server again, even when the last list had no rows.
void forget_hall_of_fame_fetch();
// Draws the rows of scorevec below the title, in the Hall of Fame's layout,
// from the first down to the last that can show above `bottom` (in drawing
// coordinates; the screen passes the bottom of the window). Returns the
// number of rows drawn.
std::size_t draw_hall_of_fame_rows(float bottom);

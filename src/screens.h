// The steps of the frame loop. Each takes no arguments and works on the
// globals of globals.h.
#pragma once

// Start-up and the frame loop (app.cpp).
bool open_window();      // false, after one line on stderr, when there is no display
void setup_game();       // font, frame limit, random seed, menu buttons, cookies
void handle_events();    // polls every pending event into `event` and dispatches it
void run_frame();        // one frame: events, one screen step, present
int run_game();          // the frame loop; returns the program's exit status

// The main menu (menu_screen.cpp).
void menu_step();

// The game screen: update, drawing, overlays (gameplay.cpp, playfield.cpp, overlays.cpp).
void gameplay_update();
void playfield_draw();
void overlay_event();    // the overlay rules for the event held in `event`
void overlay_step();

// The Hall of Fame, Help and Credits screens (secondary_screens.cpp).
void secondary_screen_step();

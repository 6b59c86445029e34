// Start-up and the frame loop. Each step takes no arguments and works on the
// globals of globals.h.
#pragma once

#include <optional>
#include <string>

// The arguments: none, or --watch FILE (`watch_file` gets FILE). False, after
// the usage line on stderr, for anything else.
bool read_command_line(int argc, char **argv, std::optional<std::string> &watch_file);

bool open_window();   // false, after one line on stderr, when there is no display
void setup_game();    // font, frame limit, random seed, menu buttons, cookies
void handle_events(); // polls every pending event into `event` and dispatches it, then the pads'
void handle_event();  // dispatches the event held in `event`, as if it had been polled
void screen_step();   // the screen of current_window: its step and drawing, not presented
void run_frame();     // one frame: events, one screen step, present
int run_game();       // the frame loop; returns the program's exit status

// The screen steps the frame loop chooses from. Each takes no arguments and
// works on the globals of globals.h.
#pragma once

#include <SFML/System/String.hpp>
#include <cstddef>
#include <string>

#include "main.h"
#include "replay.h"
#include "round.h"
#include "watchable_round.h"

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
void playfield_draw(); // the round in play
// Any round's playfield and status bar, drawn as those of the round in play.
void playfield_draw(const Round &round);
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
// A box of the game screen's overlays in the colour scheme `colour` (0 to 3,
// as popup_color), laid out as the game-over box: `title` (none when empty)
// at the top, `line` at size `line_size` in the room below it (none when
// empty), `hints` at the bottom.
void draw_message_box(int colour, const sf::String &title, const sf::String &line,
                      unsigned line_size, const sf::String &hints);
// The key hints of the boxes name the pad's buttons too while a pad is
// plugged in: " or B" for command::back (controls.h), else nothing.
std::string pad_button_hint(int which);

// The round just ended with a hit, kept for watching again (kept_rounds.h)
// when its numbers can be re-played (finished_round.cpp). The gameplay update
// keeps it at the hit, and the name entry names it once submitted.
void keep_finished_round();
void name_finished_round(const std::string &submitted_name);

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

// The watching screen (watch_screen.cpp): a round re-played frame by frame
// on the game screen's playfield, 45 frames a second, the status bar's empty
// end showing "Watching NAME" and a Back button. Space (or the pause key, or
// Start) pauses, Right held (or the player's right key, or a pad's right)
// plays four frames of play for each frame shown, Escape, Backspace, B or
// Back leaves, and so does m while a box shows (paused, the round over, or a
// round that cannot be shown).
void watch_step();
void watch_event(); // the screen's rules for the event held in `event`
// A command of the keys or a pad (controls.h): back leaves; pause pauses and
// goes on; confirm goes on from a pause, and leaves once a round is over or
// cannot be shown.
void watch_command(int which);

// Where the watching screen goes when it is left.
enum class WatchExit { hall_of_fame, quit };

// The watching screen writes into the status bar right of this x only, where
// the status bar of a round in play is empty.
const int watch_bar_left = 300;

// Opens the watching screen on `round`, which round_replays() has passed.
void start_watching(const WatchableRound &round, WatchExit exit);
// Opens it on a round that cannot be shown: the box says so. `name` is
// shown when known (not empty).
void start_watching_nothing(const std::string &name, WatchExit exit);
// The re-play on the watching screen, or null when it shows none.
const RoundReplay *watched_replay();

// Where a watched round comes from (watch_sources.cpp). Either way a round
// that cannot be read, or does not re-play to its score, opens the watching
// screen on "This round cannot be shown" after one line on stderr.
// The file at `path` (glorbix --watch FILE); leaving the screen ends the game.
void watch_round_file(const std::string &path);
// The round of a Hall of Fame entry the server re-played, fetched from it
// (blocking, within the usual time limit); leaving the screen goes back to
// the Hall of Fame as it was.
void watch_hall_of_fame_entry(const Score &entry);

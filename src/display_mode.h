// The game's window, in a window or over the whole screen. In a window the
// picture fills the window, stretched with it when the player resizes it; on
// the whole screen it keeps its shape, scaled and centred on black.
#pragma once

#include <SFML/Graphics/Rect.hpp>
#include <SFML/System/Vector2.hpp>

// Where the 720x576 picture goes on a screen of `screen` pixels, in whole
// pixels: scaled by the largest whole number that fits, or, on a screen
// smaller than the picture, by the largest factor that fits; centred.
sf::IntRect picture_on_screen(sf::Vector2u screen);

// Creates the game's window (anew, when it is open) as settings.fullscreen
// says, with its icon and the game's pace of 45 frames a second. The
// drawing keeps its coordinates of 720x576 either way, and so does the
// pointer once mapped through the window's view (window.mapPixelToCoords).
void create_game_window();

// F11: over the whole screen, or back to a window; the settings file keeps
// it.
void toggle_fullscreen();

// Makes the window anew when settings.fullscreen has changed since it was
// made (the Options change it). The frame loop calls it once a frame.
void follow_fullscreen_setting();

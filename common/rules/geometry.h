// Where things are on screen, in window pixels with the origin at the top
// left: the window, the playfield below the status bar, and the box the game
// screen's overlays draw in.
#pragma once

namespace geometry {

const int window_width = 720;
const int window_height = 576;
// The playfield is the window less this band along the top edge.
const int status_bar_height = 15;
// The window's centre; the menu's buttons and most texts are centred on x.
const int centre_x = window_width / 2;
const int centre_y = window_height / 2;

// The overlay box, centred in the window.
const int box_width = 300;
const int box_height = 200;
const int box_left = (window_width - box_width) / 2;
const int box_top = (window_height - box_height) / 2;
const int box_outline = 10;

} // namespace geometry

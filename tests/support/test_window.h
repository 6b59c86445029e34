// The game's window for the tests that draw, and ways to look at what it
// shows.
#pragma once

#include <SFML/Graphics.hpp>
#include <cstdlib>
#include <gtest/gtest.h>

// Opens the game's window, or opens it again after a test closed it, and sets
// the game up once per test program. False when it cannot be opened.
bool open_game_window();

// True when DISPLAY names an X display.
bool display_named();

// For a fixture's SetUp: makes sure the game's window is open. With no display
// named the test is skipped, saying why; with one named where the window does
// not open (Xvfb failed to start, say) the test fails, so a broken display is
// never reported as a passing run.
#define OPEN_GAME_WINDOW_OR_SKIP()                                                                 \
    do {                                                                                           \
        if (!display_named())                                                                      \
            GTEST_SKIP() << "DISPLAY is not set: the game window needs an X display (run "         \
                            "the tests under xvfb-run)";                                           \
        ASSERT_TRUE(open_game_window())                                                            \
            << "the game window did not open on DISPLAY=" << std::getenv("DISPLAY");               \
    } while (false)

// Mesa's software renderer is unloaded at exit, and what it still holds then
// looks leaked to LeakSanitizer, with no name to suppress it by. Call this
// once the window is open: it keeps the already loaded library in memory,
// which keeps that memory reachable.
void keep_renderer_loaded();

// What has been drawn into the window since the last display.
sf::Image drawn_frame();

// What the X server shows of the window right now, read through a connection
// of its own; usable from another thread while the game waits for the server.
sf::Image shown_frame();

// A rectangle of pixels, inclusive bounds.
struct PixelBox {
    bool empty = true;
    int left = 0, top = 0, right = 0, bottom = 0;
    float centre_x() const { return (left + right) / 2.f; }
    float centre_y() const { return (top + bottom) / 2.f; }
};

// The box around the pixels of `area` that are brighter than the background:
// any channel above 100.
PixelBox lit_box(const sf::Image &image, const sf::IntRect &area);

// The bands of rows of `area` that hold lit pixels, top to bottom.
std::vector<PixelBox> lit_bands(const sf::Image &image, const sf::IntRect &area);

// Channels equal within `tolerance`.
bool colour_near(sf::Color actual, sf::Color expected, int tolerance = 3);

// Sends a press and a release of the key named `keysym` (an X keysym name:
// "F8", "F11") to the game's window, as the X server delivers a key typed
// in it. The game sees them in its next pollEvent.
void send_key(const char *keysym);

// The icon the window gives the window system (_NET_WM_ICON); empty when it
// gave none.
sf::Image window_icon_shown();

// Start-up and the frame loop.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app.h"
#include "controls.h"
#include "data_files.h"
#include "display_mode.h"
#include "globals.h"
#include "input.h"
#include "screens.h"
#include "sound.h"

#ifdef GLORBIX_HAVE_X11
// Last: Xlib's macros (None, Status, ...) clash with SFML's headers.
#include <X11/Xlib.h>
#endif

namespace {

#ifdef GLORBIX_HAVE_X11
// SFML aborts the whole process when it cannot reach an X server, so ask
// Xlib first and fail with a readable message instead.
bool display_available() {
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}
#else
// Without X11 the window system is one SFML reaches on its own.
bool display_available() {
    return true;
}
#endif

void add_menu_buttons() {
    const char *labels[] = {"Play", "Scores", "Help", "Credits", "Quit"};
    const int types[] = {button::play, button::scores, button::help, button::credits, button::quit};
    MenuButton next{labels[0], 285, 170, 150, 50, false, types[0]};
    for (int i = 0; i < 5; ++i) {
        next.label = labels[i];
        next.type = types[i];
        menubuttons.push_back(next);
        // The column has no gaps: each button starts where the one above ends.
        next.y += next.height;
    }
}

void add_cookies() {
    cookies = one_cookie_of_each_type();
    place_cookies(cookies, draws());
}

// The keys that work on every screen, whatever else they would do there.
// Returns whether `key` was one of them.
bool global_key(sf::Keyboard::Key key) {
    switch (key) {
    case sf::Keyboard::F8:
        sound::toggle_mute();
        return true;
    case sf::Keyboard::F11:
        toggle_fullscreen();
        // The window is made anew, and the screen may take a moment to
        // change its mode: a round in play waits for the player.
        if (current_window == win::game && current_popup == popup::none)
            current_popup = popup::pause;
        return true;
    default:
        return false;
    }
}

// A command of the keys or a pad, for the screen shown.
void screen_command(int which) {
    if (which == command::none)
        return;
    if (current_window == win::menu)
        menu_command(which);
    else if (current_window == win::game)
        overlay_command(which);
    else if (current_window == win::options)
        options_command(which);
    else if (current_window == win::watch)
        watch_command(which);
    else
        secondary_command(which);
}

void handle_pads() {
    const PadNews news = read_pad_news();
    if (news.unplugged)
        pause_the_round();
    for (int which : news.commands)
        screen_command(which);
}

} // namespace

bool read_command_line(int argc, char **argv, std::optional<std::string> &watch_file) {
    if (argc == 1)
        return true;
    if (argc == 3 && std::string(argv[1]) == "--watch") {
        watch_file = argv[2];
        return true;
    }
    std::fprintf(stderr, "usage: glorbix [--watch FILE]\n");
    return false;
}

void screen_step() {
    if (current_window == win::menu) {
        menu_step();
    } else if (current_window == win::game) {
        gameplay_update();
        playfield_draw();
        overlay_step();
    } else if (current_window == win::options) {
        options_step();
    } else if (current_window == win::watch) {
        watch_step();
    } else {
        secondary_screen_step();
    }
}

bool open_window() {
    if (!display_available()) {
        const char *shown = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "glorbix: cannot open the X display %s; the game needs a graphical "
                     "display (set DISPLAY or run it under xvfb-run)\n",
                     shown && *shown ? shown : "(DISPLAY is not set)");
        return false;
    }
    build_window();
    create_game_window();
    return window.isOpen();
}

void setup_game() {
    // Without the font the game still runs; its texts are simply not shown.
    load_font(fontMain, "chiser.ttf", data_folders_of_this_run());
    text.setFont(fontMain);
    sound::start();
    if (window_exists())
        window.setFramerateLimit(45);
    game_rand.seed(static_cast<std::uint32_t>(std::time(nullptr)));
    add_menu_buttons();
    add_cookies();
}

void handle_event() {
    switch (event.type) {
    case sf::Event::Closed:
        // What was changed in the Options is kept all the same.
        if (current_window == win::options)
            leave_options();
        window.close();
        break;
    case sf::Event::KeyPressed:
    case sf::Event::TextEntered:
    case sf::Event::LostFocus:
        // F8 and F11 work on every screen, the Options too: neither is a key
        // a player may choose for an action.
        if (event.type == sf::Event::KeyPressed && global_key(event.key.code))
            break;
        // The Options take every other key for themselves: a key being
        // chosen, an address being typed.
        if (current_window == win::options) {
            options_event();
            break;
        }
        // The watching screen has rules of its own; on every other screen
        // the overlays' rules apply.
        if (current_window == win::watch)
            watch_event();
        else
            overlay_event();
        // The game screen's keys are all the overlays'.
        if (event.type == sf::Event::KeyPressed && current_window != win::game)
            screen_command(key_command(event.key.code));
        break;
    default:
        break;
    }
}

void handle_events() {
    input::refresh_focus();
    while (window.pollEvent(event))
        handle_event();
    handle_pads();
}

void run_frame() {
    handle_events();
    follow_fullscreen_setting();
    screen_step();
    window.display();
}

int run_game() {
    while (window.isOpen())
        run_frame();
    return 0;
}

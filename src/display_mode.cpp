#include "display_mode.h"

#include <algorithm>
#include <cmath>

#include "geometry.h"
#include "globals.h"
#include "settings.h"
#include "settings_file.h"
#include "window_icon.h"

namespace {

// The window's icon: the window system scales it to the size it shows.
const unsigned icon_size = 64;
const unsigned frame_limit = 45;

// What the window was last made as.
bool made_fullscreen = false;

// The view that draws the picture's 720x576 coordinates into `place` on a
// window of `size` pixels.
sf::View view_onto(const sf::IntRect &place, sf::Vector2u size) {
    sf::View view(sf::FloatRect(0, 0, geometry::window_width, geometry::window_height));
    view.setViewport(sf::FloatRect(
        static_cast<float>(place.left) / size.x, static_cast<float>(place.top) / size.y,
        static_cast<float>(place.width) / size.x, static_cast<float>(place.height) / size.y));
    return view;
}

} // namespace

sf::IntRect picture_on_screen(sf::Vector2u screen) {
    const double width = geometry::window_width, height = geometry::window_height;
    double scale = std::min(screen.x / width, screen.y / height);
    // Whole factors keep every pixel of the picture a square of pixels.
    if (scale >= 1)
        scale = std::floor(scale);
    const int shown_width = static_cast<int>(std::lround(width * scale));
    const int shown_height = static_cast<int>(std::lround(height * scale));
    return sf::IntRect((static_cast<int>(screen.x) - shown_width) / 2,
                       (static_cast<int>(screen.y) - shown_height) / 2, shown_width, shown_height);
}

void create_game_window() {
    made_fullscreen = settings.fullscreen;
    if (settings.fullscreen) {
        window.create(sf::VideoMode::getDesktopMode(), "Glorbix", sf::Style::Fullscreen);
        // The bars around the picture stay black: every screen clears the
        // whole window to black before it draws.
        const sf::Vector2u size = window.getSize();
        window.setView(view_onto(picture_on_screen(size), size));
    } else {
        window.create(sf::VideoMode(geometry::window_width, geometry::window_height, 32), "Glorbix",
                      sf::Style::Default);
    }
    if (!window.isOpen())
        return;
    const sf::Image icon = window_icon(icon_size);
    window.setIcon(icon.getSize().x, icon.getSize().y, icon.getPixelsPtr());
    window.setFramerateLimit(frame_limit);
}

void toggle_fullscreen() {
    settings.fullscreen = !settings.fullscreen;
    create_game_window();
    // Without a settings file (no home folder) it holds for this run.
    if (!settings_path.empty())
        save_settings();
}

void follow_fullscreen_setting() {
    if (settings.fullscreen != made_fullscreen && window_exists() && window.isOpen())
        create_game_window();
}

// The game screen: cookies, bad guys, the player's circle and the status bar,
// of the round in play or of a round being watched.
#include <algorithm>

#include "cookie_look.h"
#include "geometry.h"
#include "globals.h"
#include "network.h"
#include "screens.h"
#include "settings.h"

namespace {

// Draws the shared circle centred on (x, y); the circle's origin is its
// bounding square's top-left corner, and it sits on whole pixels.
void draw_round(int x, int y, int r, sf::Color fill) {
    // Setting the radius rebuilds the shape's points, so it is only done when
    // the radius actually changes; most neighbours share a radius.
    if (circle.getRadius() != static_cast<float>(r))
        circle.setRadius(static_cast<float>(r));
    circle.setPosition(static_cast<float>(x - r), static_cast<float>(y - r));
    circle.setFillColor(fill);
    window.draw(circle);
}

// The height of one pixel of the window in drawing coordinates: less than 1
// where the picture is shown larger than it is drawn, more where smaller.
float window_pixel_height() {
    return window.mapPixelToCoords(sf::Vector2i(0, 1)).y -
           window.mapPixelToCoords(sf::Vector2i(0, 0)).y;
}

void draw_separator() {
    rect.setPosition(0.f, geometry::status_bar_height);
    rect.setFillColor(sf::Color::White);
    // Shown smaller than drawn (on a screen smaller than the picture, or in a
    // window made smaller), a line one drawing pixel high could fall between
    // the window's pixels and vanish; it keeps one pixel of the window.
    rect.setSize(sf::Vector2f(geometry::window_width, std::max(1.f, window_pixel_height())));
    // The menu leaves a 2-pixel outline on the shared rectangle.
    rect.setOutlineThickness(0.f);
    window.draw(rect);
}

void draw_hud_text(const std::string &line, float x) {
    text.setString(line);
    text.setPosition(x, -3.f);
    window.draw(text);
}

void draw_status_bar(const Round &round) {
    draw_separator();
    // The overlays change these three, so they are set again every frame.
    text.setCharacterSize(14);
    text.setStyle(sf::Text::Regular);
    text.setFillColor(sf::Color::White);
    draw_hud_text("Score: " + itos(round.score), 5.f);
    draw_hud_text("Speed: " + itos(round.player.getSpeed()), 105.f);
    draw_hud_text("Size: " + itos(round.player.getRadius() / 2), 205.f);
    if (settings.cookie_symbols)
        draw_cookie_samples();
}

} // namespace

void playfield_draw(const Round &round) {
    window.clear(sf::Color(0, 0, 0, 255));
    if (settings.cookie_symbols)
        draw_cookies_with_symbols(round.cookies);
    else
        for (const Cookie &cookie : round.cookies)
            draw_round(cookie.getX(), cookie.getY(), cookie.getRadius(),
                       cookie_colour(cookie.getType()));
    for (const Badguy &badguy : round.badguys)
        draw_round(badguy.getX(), badguy.getY(), badguy.getRadius(), sf::Color(255, 255, 255, 255));
    draw_round(round.player.getX(), round.player.getY(), round.player.getRadius(),
               sf::Color(255, 255, 0, 255));
    draw_status_bar(round);
}

void playfield_draw() {
    playfield_draw(current_round);
}

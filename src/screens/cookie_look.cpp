#include "cookie_look.h"

#include <cmath>

#include "geometry.h"
#include "globals.h"

namespace {

const sf::Color cookie_colours[] = {
    sf::Color(255, 0, 0, 255),     // Grow: red
    sf::Color(0, 255, 0, 255),     // Shrink: green
    sf::Color(255, 102, 0, 255),   // Speed: orange
    sf::Color(102, 102, 255, 255), // Slow: light blue
    sf::Color(255, 0, 255, 255),   // Reverse: magenta
};

const int full_radius = 5;

// Each symbol is 6 by 6 pixels, centred on the cookie's centre: a plus for
// Grow, a minus for Shrink, a chevron for Speed, a bar for Slow and a swap
// arrow for Reverse.
const int symbol_size = 6;
const char *const symbols[][symbol_size] = {
    {"..##..", "..##..", "######", "######", "..##..", "..##.."},
    {"......", "......", "######", "######", "......", "......"},
    {".##...", "..##..", "...##.", "...##.", "..##..", ".##..."},
    {"..##..", "..##..", "..##..", "..##..", "..##..", "..##.."},
    {".#....", "######", ".#....", "....#.", "######", "....#."},
};

// Black on every colour: it keeps a contrast of at least 3:1 with each
// cookie also as eyes without red, green or blue cones see them (the least,
// 3.3:1, is red to an eye without red cones).
const sf::Color symbol_colour = sf::Color::Black;

bool known_type(int type) {
    return type >= Cookie::Grow && type <= Cookie::Reverse;
}

void append_box(sf::VertexArray &vertices, float left, float top, float right, float bottom,
                sf::Color colour) {
    const sf::Vector2f corners[] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (int corner : {0, 1, 2, 0, 2, 3})
        vertices.append(sf::Vertex(corners[corner], colour));
}

// The symbol of `type` centred on (x, y), one box for each run of its pixels
// in a row, as triangles.
void append_symbol(sf::VertexArray &vertices, int type, int x, int y) {
    const int left = x - symbol_size / 2, top = y - symbol_size / 2;
    for (int row = 0; row < symbol_size; ++row) {
        const char *line = symbols[type][row];
        for (int column = 0; column < symbol_size;) {
            if (line[column] != '#') {
                ++column;
                continue;
            }
            const int start = column;
            while (column < symbol_size && line[column] == '#')
                ++column;
            append_box(vertices, static_cast<float>(left + start), static_cast<float>(top + row),
                       static_cast<float>(left + column), static_cast<float>(top + row + 1),
                       symbol_colour);
        }
    }
}

// A disc as the shared circle draws it: the same 30 points, filled as a fan
// from the centre.
void append_disc(sf::VertexArray &vertices, int x, int y, int r, sf::Color colour) {
    const int points = 30;
    const float pi = 3.14159265f;
    auto point = [&](int i) {
        const float angle = i * 2 * pi / points - pi / 2;
        return sf::Vector2f(x + r * std::cos(angle), y + r * std::sin(angle));
    };
    const sf::Vector2f centre(static_cast<float>(x), static_cast<float>(y));
    for (int i = 0; i < points; ++i) {
        vertices.append(sf::Vertex(centre, colour));
        vertices.append(sf::Vertex(point(i), colour));
        vertices.append(sf::Vertex(point(i + 1), colour));
    }
}

// The samples never change, so they are made once and drawn in one call.
sf::VertexArray make_samples() {
    sf::VertexArray samples(sf::Triangles);
    const int spacing = 15, y = 8;
    const int first_x = geometry::window_width - 14 - 4 * spacing;
    for (int type = Cookie::Grow; type <= Cookie::Reverse; ++type) {
        const int x = first_x + type * spacing;
        append_disc(samples, x, y, full_radius, cookie_colours[type]);
        append_symbol(samples, type, x, y);
    }
    return samples;
}

} // namespace

sf::Color cookie_colour(int type) {
    if (!known_type(type))
        return sf::Color::Black;
    return cookie_colours[type];
}

void draw_cookie_symbols(const std::vector<Cookie> &cookies) {
    // Kept from frame to frame, so its storage is reused.
    static sf::VertexArray vertices(sf::Triangles);
    vertices.clear();
    for (const Cookie &cookie : cookies)
        if (cookie.getRadius() == full_radius && known_type(cookie.getType()))
            append_symbol(vertices, cookie.getType(), cookie.getX(), cookie.getY());
    if (vertices.getVertexCount() > 0)
        window.draw(vertices);
}

void draw_cookie_samples() {
    static const sf::VertexArray samples = make_samples();
    window.draw(samples);
}

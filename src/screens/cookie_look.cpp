#include "cookie_look.h"

#include <cmath>
#include <string>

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

// The symbol of `type` centred on (x, y) as triangles: a box for each run of
// its pixels in a row, and one box for a run that the rows below repeat.
void append_symbol(sf::VertexArray &vertices, int type, int x, int y) {
    const int left = x - symbol_size / 2, top = y - symbol_size / 2;
    for (int row = 0; row < symbol_size;) {
        const std::string line = symbols[type][row];
        int rows = 1;
        while (row + rows < symbol_size && symbols[type][row + rows] == line)
            ++rows;
        for (int column = 0; column < symbol_size;) {
            if (line[column] != '#') {
                ++column;
                continue;
            }
            const int start = column;
            while (column < symbol_size && line[column] == '#')
                ++column;
            append_box(vertices, static_cast<float>(left + start), static_cast<float>(top + row),
                       static_cast<float>(left + column), static_cast<float>(top + row + rows),
                       symbol_colour);
        }
        row += rows;
    }
}

// The 30 points of the shared circle at radius 1, from the top clockwise,
// as SFML places them.
const int circle_points = 30;

struct UnitCircle {
    sf::Vector2f points[circle_points + 1];
    UnitCircle() {
        const float pi = 3.141592654f;
        for (int i = 0; i <= circle_points; ++i) {
            const float angle = i * 2 * pi / circle_points - pi / 2;
            points[i] = sf::Vector2f(std::cos(angle), std::sin(angle));
        }
    }
};

// A disc of radius `r` centred on (x, y) as the shared circle draws it: the
// same points, filled as a fan from the centre.
void append_disc(sf::VertexArray &vertices, int x, int y, int r, sf::Color colour) {
    static const UnitCircle unit;
    const float radius = static_cast<float>(r);
    const sf::Vector2f corner(static_cast<float>(x - r), static_cast<float>(y - r));
    auto point = [&](int i) {
        return corner +
               sf::Vector2f(radius + unit.points[i].x * radius, radius + unit.points[i].y * radius);
    };
    const sf::Vector2f centre(static_cast<float>(x), static_cast<float>(y));
    for (int i = 0; i < circle_points; ++i) {
        vertices.append(sf::Vertex(centre, colour));
        vertices.append(sf::Vertex(point(i), colour));
        vertices.append(sf::Vertex(point(i + 1), colour));
    }
}

// The disc of full radius centred on (x, y) as three overlapping boxes, rows
// 4, 8 and 10 pixels wide: the pixels whose centres lie inside the shared
// circle's 30 points at radius 5 (none lies near its edge), in a fifth of the
// triangles.
void append_full_disc(sf::VertexArray &vertices, int x, int y, sf::Color colour) {
    const float cx = static_cast<float>(x), cy = static_cast<float>(y);
    append_box(vertices, cx - 2, cy - 5, cx + 2, cy + 5, colour);
    append_box(vertices, cx - 4, cy - 4, cx + 4, cy + 4, colour);
    append_box(vertices, cx - 5, cy - 2, cx + 5, cy + 2, colour);
}

// The samples' centres: 15 pixels apart on y = 8, the last 14 pixels from
// the status bar's right end.
const int sample_spacing = 15, sample_y = 8;
const int first_sample_x = geometry::window_width - 14 - 4 * sample_spacing;

// The samples never change, so they are made once and drawn in one call.
sf::VertexArray make_samples() {
    sf::VertexArray samples(sf::Triangles);
    const int y = sample_y;
    for (int type = Cookie::Grow; type <= Cookie::Reverse; ++type) {
        const int x = first_sample_x + type * sample_spacing;
        append_full_disc(samples, x, y, cookie_colours[type]);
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

void draw_cookies_with_symbols(const std::vector<Cookie> &cookies) {
    // Kept from frame to frame, so its storage is reused.
    static sf::VertexArray vertices(sf::Triangles);
    vertices.clear();
    for (const Cookie &cookie : cookies) {
        const int type = cookie.getType(), r = cookie.getRadius();
        const sf::Color colour = cookie_colour(type);
        if (r == full_radius && known_type(type)) {
            append_full_disc(vertices, cookie.getX(), cookie.getY(), colour);
            append_symbol(vertices, type, cookie.getX(), cookie.getY());
        } else if (r > 0) {
            append_disc(vertices, cookie.getX(), cookie.getY(), r, colour);
        }
    }
    window.draw(vertices);
}

int cookie_samples_left() {
    return first_sample_x - full_radius;
}

void draw_cookie_samples() {
    static const sf::VertexArray samples = make_samples();
    window.draw(samples);
}

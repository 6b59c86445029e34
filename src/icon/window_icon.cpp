#include "window_icon.h"

namespace {

const sf::Color yellow(255, 255, 0);
const sf::Color black(0, 0, 0);

// Samples per pixel along each axis, for the smooth edge.
const int samples = 4;

// The share, 0 to 1, of the pixel at (x, y) that the circle covers.
float coverage(unsigned x, unsigned y, float centre, float radius) {
    int inside = 0;
    for (int i = 0; i < samples; ++i)
        for (int j = 0; j < samples; ++j) {
            const float dx = x + (i + 0.5f) / samples - centre;
            const float dy = y + (j + 0.5f) / samples - centre;
            inside += dx * dx + dy * dy <= radius * radius;
        }
    return static_cast<float>(inside) / (samples * samples);
}

sf::Uint8 mix(sf::Uint8 from, sf::Uint8 to, float share) {
    return static_cast<sf::Uint8>(from + (to - from) * share + 0.5f);
}

} // namespace

sf::Image window_icon(unsigned size) {
    sf::Image icon;
    icon.create(size, size, black);
    const float centre = size / 2.f;
    // A black rim of an eighth of the side on every edge.
    const float radius = size * 3 / 8.f;
    for (unsigned y = 0; y < size; ++y)
        for (unsigned x = 0; x < size; ++x) {
            const float share = coverage(x, y, centre, radius);
            icon.setPixel(x, y,
                          sf::Color(mix(black.r, yellow.r, share), mix(black.g, yellow.g, share),
                                    mix(black.b, yellow.b, share)));
        }
    return icon;
}

#include "drawn_texts.h"

#include <cstdlib>

#include "globals.h"

TextLayers draw_with_and_without_texts(const std::function<sf::Image()> &draw) {
    TextLayers layers;
    layers.frame = draw();
    // Scaled to nothing, the texts cover no pixel, while their local bounds,
    // by which the game places them, stay as they are. (A text without a
    // font would still draw a dot per character.)
    text.setScale(0, 0);
    layers.under_texts = draw();
    text.setScale(1, 1);
    return layers;
}

sf::FloatRect text_bounds(const sf::String &string, unsigned size) {
    const sf::Text sample(string, fontMain, size);
    return sample.getLocalBounds();
}

sf::Image with_texts(const sf::Image &under, const std::vector<ExpectedText> &texts) {
    sf::Texture background;
    background.loadFromImage(under);
    sf::RenderTexture target;
    target.create(under.getSize().x, under.getSize().y);
    target.clear();
    target.draw(sf::Sprite(background));
    for (const ExpectedText &expected : texts) {
        sf::Text drawn(expected.string, fontMain, expected.size);
        drawn.setFillColor(expected.colour);
        drawn.setPosition(expected.position);
        target.draw(drawn);
    }
    target.display();
    return target.getTexture().copyToImage();
}

std::vector<sf::Vector2i> differing_pixels(const sf::Image &a, const sf::Image &b,
                                           const sf::IntRect &area, int tolerance) {
    std::vector<sf::Vector2i> differing;
    for (int y = area.top; y < area.top + area.height; ++y)
        for (int x = area.left; x < area.left + area.width; ++x) {
            const sf::Color p = a.getPixel(x, y), q = b.getPixel(x, y);
            if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
                std::abs(p.b - q.b) > tolerance)
                differing.push_back(sf::Vector2i(x, y));
        }
    return differing;
}

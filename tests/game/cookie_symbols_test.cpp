// The cookies' symbols, drawn in a real window and looked at as eyes without
// one kind of cone see them. Needs an X display (run under xvfb-run); without
// one the tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "globals.h"
#include "input.h"
#include "screens.h"
#include "scripted_rand.h"
#include "settings.h"
#include "test_window.h"

namespace {

// A colour vision: the matrix that takes linear RGB to what such an eye
// tells apart (Machado, Oliveira and Fernandes 2009, at full severity).
struct Vision {
    std::string name;
    double matrix[3][3];
};

// How the vision was named, in the test's name.
void PrintTo(const Vision &vision, std::ostream *out) {
    *out << vision.name;
}

const Vision visions[] = {
    {"normal", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"protanopia",
     {{0.152286, 1.052583, -0.204868},
      {0.114503, 0.786281, 0.099216},
      {-0.003882, -0.048116, 1.051998}}},
    {"deuteranopia",
     {{0.367322, 0.860646, -0.227968},
      {0.280085, 0.672501, 0.047413},
      {-0.011820, 0.042940, 0.968881}}},
    {"tritanopia",
     {{1.255528, -0.076749, -0.178779},
      {-0.078411, 0.930809, 0.147602},
      {0.004733, 0.691367, 0.303900}}},
};

double linear(sf::Uint8 channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The relative luminance of `colour` as `vision` sees it.
double luminance(const Vision &vision, sf::Color colour) {
    const double rgb[3] = {linear(colour.r), linear(colour.g), linear(colour.b)};
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    double y = 0;
    for (int row = 0; row < 3; ++row) {
        double seen = 0;
        for (int column = 0; column < 3; ++column)
            seen += vision.matrix[row][column] * rgb[column];
        y += weights[row] * std::clamp(seen, 0.0, 1.0);
    }
    return y;
}

// The contrast ratio of two luminances, from 1 (none) to 21 (black and white).
double contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

const sf::Color cookie_colours[] = {
    {255, 0, 0}, {0, 255, 0}, {255, 102, 0}, {102, 102, 255}, {255, 0, 255}};

struct Place {
    int x, y;
};

// The five cookies of the round below, one of each type in type order, and
// the status bar's five samples.
const Place cookies_at[] = {{100, 100}, {200, 100}, {300, 100}, {400, 100}, {500, 100}};
const Place samples_at[] = {{646, 8}, {661, 8}, {676, 8}, {691, 8}, {706, 8}};

// The pixels inside the disc at `place`, as offsets from its centre, that
// stand out from the disc's colour by the contrast that graphics need to be
// made out (3:1) to `vision`: the drawn symbol.
std::set<std::pair<int, int>> symbol_seen(const sf::Image &image, const Vision &vision,
                                          const Place &place, int type) {
    const double disc = luminance(vision, cookie_colours[type]);
    std::set<std::pair<int, int>> seen;
    for (int dy = -5; dy < 5; ++dy)
        for (int dx = -5; dx < 5; ++dx) {
            if (std::hypot(dx + 0.5, dy + 0.5) > 4.5)
                continue;
            const sf::Color pixel = image.getPixel(place.x + dx, place.y + dy);
            if (contrast(luminance(vision, pixel), disc) >= 3)
                seen.insert({dx, dy});
        }
    return seen;
}

std::size_t differing(const std::set<std::pair<int, int>> &a,
                      const std::set<std::pair<int, int>> &b) {
    std::vector<std::pair<int, int>> either;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(),
                                  std::back_inserter(either));
    return either.size();
}

class CookieSymbols : public ::testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        window.setSize(sf::Vector2u(720, 576));
        input::script(&devices);
        current_window = win::game;
        scripted_rand::clear();
        for (const Place &cookie : cookies_at)
            scripted_rand::queue({cookie.x - 3, cookie.y - 18});
        restart();
    }

    void TearDown() override {
        settings.cookie_symbols = false;
        input::script(nullptr);
        scripted_rand::clear();
    }

    // The game screen after `frames` frames of play, the player standing
    // still in the middle, away from the cookies.
    sf::Image frame_after(int frames) {
        for (int i = 0; i < frames; ++i)
            run_frame();
        EXPECT_EQ(current_popup, popup::none);
        playfield_draw();
        return drawn_frame();
    }

    input::Scripted devices;
};

class EveryVision : public CookieSymbols, public ::testing::WithParamInterface<Vision> {};

// Every two cookie types differ in the shape drawn inside them, in the
// playfield and in the status bar's samples, however the colours look.
TEST_P(EveryVision, TellsEveryTwoTypesApartByTheirSymbols) {
    const Vision &vision = GetParam();
    settings.cookie_symbols = true;
    const sf::Image image = frame_after(5); // the cookies grow in to radius 5

    std::vector<std::set<std::pair<int, int>>> in_cookies, in_samples;
    for (int type = 0; type < 5; ++type) {
        for (const Place &place : {cookies_at[type], samples_at[type]})
            EXPECT_EQ(image.getPixel(place.x, place.y + 3), cookie_colours[type])
                << "the disc around the symbol of type " << type << " at " << place.x << ", "
                << place.y;
        in_cookies.push_back(symbol_seen(image, vision, cookies_at[type], type));
        in_samples.push_back(symbol_seen(image, vision, samples_at[type], type));
        EXPECT_GE(in_cookies[type].size(), 6u) << "the symbol of the cookie of type " << type;
        EXPECT_EQ(in_samples[type], in_cookies[type]) << "the sample of type " << type;
    }
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b)
            EXPECT_GE(differing(in_cookies[a], in_cookies[b]), 4u) << "types " << a << " and " << b;
}

INSTANTIATE_TEST_SUITE_P(Visions, EveryVision, ::testing::ValuesIn(visions),
                         [](const ::testing::TestParamInfo<Vision> &info) {
                             return info.param.name;
                         });

// Off, as by default, the cookies are plain discs and the status bar has no
// samples: to an eye without red cones, red, green and orange then differ
// in nothing but a shade.
TEST_F(CookieSymbols, OffTheCookiesArePlainDiscsAndTheStatusBarHasNoSamples) {
    const sf::Image image = frame_after(5);
    for (int type = 0; type < 5; ++type) {
        EXPECT_TRUE(symbol_seen(image, visions[1], cookies_at[type], type).empty())
            << "type " << type;
        EXPECT_EQ(image.getPixel(samples_at[type].x, samples_at[type].y), sf::Color(0, 0, 0))
            << "sample of type " << type;
    }
}

// On, the picture is the one of the default look but for the symbols' 6x6
// squares and the samples at the right end of the status bar, while the
// cookies grow in (radius 1 to 4: no symbol yet) and once grown.
TEST_F(CookieSymbols, OnOnlyTheSymbolsAndTheSamplesAreAdded) {
    auto outside_the_symbols = [](int x, int y, int radius) {
        if (x >= samples_at[0].x - 6 && y < 15)
            return false;
        for (const Place &cookie : cookies_at)
            if (radius == 5 && std::abs(x - cookie.x + 0.5) < 3 && std::abs(y - cookie.y + 0.5) < 3)
                return false;
        return true;
    };
    for (int radius = 1; radius <= 5; ++radius) {
        settings.cookie_symbols = false;
        const sf::Image plain = frame_after(1);
        ASSERT_EQ(cookies[0].getRadius(), radius);
        settings.cookie_symbols = true;
        playfield_draw();
        const sf::Image with = drawn_frame();
        int changed = 0;
        for (unsigned y = 0; y < 576; ++y)
            for (unsigned x = 0; x < 720; ++x)
                if (outside_the_symbols(x, y, radius) &&
                    with.getPixel(x, y) != plain.getPixel(x, y) && changed++ < 5)
                    ADD_FAILURE() << "radius " << radius << ": changed at " << x << ", " << y;
        EXPECT_EQ(changed, 0) << "radius " << radius;
    }
}

} // namespace

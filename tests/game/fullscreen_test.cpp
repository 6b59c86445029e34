// The keys that work on every screen: F11 (fullscreen, the picture scaled and
// centred on black, the pointer mapped the same way) and F8 (sound off and
// on). The window tests need an X display; CMakeLists.txt runs them on
// screens of several sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>

#include "app.h"
#include "display_mode.h"
#include "globals.h"
#include "input.h"
#include "screens.h"
#include "scripted_rand.h"
#include "settings.h"
#include "settings_file.h"
#include "sound.h"
#include "test_window.h"

namespace {

struct ScreenCase {
    std::string name;
    unsigned width, height;
    sf::IntRect picture;
};

void PrintTo(const ScreenCase &c, std::ostream *out) {
    *out << c.name;
}

class PictureOnScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(PictureOnScreen, ScaledByTheLargestWholeFactorThatFitsAndCentred) {
    const ScreenCase &c = GetParam();
    EXPECT_EQ(picture_on_screen(sf::Vector2u(c.width, c.height)), c.picture);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PictureOnScreen,
    ::testing::Values(ScreenCase{"the_picture_itself", 720, 576, {0, 0, 720, 576}},
                      ScreenCase{"xga", 1024, 768, {152, 96, 720, 576}},
                      ScreenCase{"full_hd_too_low_for_two", 1920, 1080, {600, 252, 720, 576}},
                      ScreenCase{"just_short_of_two", 1439, 1151, {359, 287, 720, 576}},
                      ScreenCase{"exactly_two", 1440, 1152, {0, 0, 1440, 1152}},
                      ScreenCase{"uxga", 1600, 1200, {80, 24, 1440, 1152}},
                      ScreenCase{"qhd", 2560, 1440, {560, 144, 1440, 1152}},
                      ScreenCase{"uhd", 3840, 2160, {840, 216, 2160, 1728}},
                      ScreenCase{"smaller_than_the_picture", 640, 480, {20, 0, 600, 480}},
                      ScreenCase{"half", 360, 288, {0, 0, 360, 288}}),
    [](const ::testing::TestParamInfo<ScreenCase> &info) { return info.param.name; });

// ---- In a real window ----

const sf::Color black(0, 0, 0);
const sf::Color white(255, 255, 255);
const sf::Color red(255, 0, 0);

class GlobalKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        // The focus events of a window made anew in the test before.
        sf::Event dropped;
        for (int i = 0; i < 20; ++i) {
            while (window.pollEvent(dropped)) {
            }
            sf::sleep(sf::milliseconds(5));
        }
        input::script(&devices);
        current_window = win::menu;
        current_popup = popup::none;
        paused = false;
        char folder[] = "/tmp/glorbix-fullscreen-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        home_ = folder;
        settings_path = home_ + "/glorbix/settings.ini";
    }

    void TearDown() override {
        if (settings.fullscreen)
            press("F11", [] { return !settings.fullscreen; });
        window.setFramerateLimit(0);
        input::script(nullptr);
        scripted_rand::clear();
        settings_path.clear();
        std::filesystem::remove_all(home_);
    }

    // What the settings file says of fullscreen: "on", "off", or "" without
    // a file or a line.
    std::string fullscreen_in_file() const {
        std::ifstream file(settings_path);
        for (std::string line; std::getline(file, line);)
            if (line.rfind("fullscreen = ", 0) == 0)
                return line.substr(13);
        return "";
    }

    // Types `key` on the window and runs frames until `done` holds: the key
    // goes through the X server first. False when it does not within 10 s.
    bool press(const char *key, const std::function<bool()> &done) {
        send_key(key);
        const sf::Clock clock;
        while (!done() && clock.getElapsedTime() < sf::seconds(10))
            run_frame();
        return done();
    }

    input::Scripted devices;
    std::string home_;
};

// The screen in whole pixels of the picture at `s` times its size: the
// window pixel where the picture's (x, y) is drawn.
sf::Vector2i shown_at(const sf::IntRect &picture, double x, double y) {
    const double scale = picture.width / 720.0;
    return sf::Vector2i(picture.left + static_cast<int>(std::floor(x * scale)),
                        picture.top + static_cast<int>(std::floor(y * scale)));
}

TEST_F(GlobalKeys, F11ShowsThePictureScaledAndCentredOnBlackAndBack) {
    const sf::VideoMode desktop = sf::VideoMode::getDesktopMode();
    const sf::Vector2u screen(desktop.width, desktop.height);
    ASSERT_TRUE(press("F11", [&] { return settings.fullscreen && window.getSize() == screen; }))
        << "F11 did not fill the " << screen.x << "x" << screen.y << " screen";
    window.setFramerateLimit(0);
    const sf::IntRect picture = picture_on_screen(screen);
    const double scale = picture.width / 720.0;

    // A round with its Grow cookie at (100, 100).
    current_window = win::game;
    scripted_rand::clear();
    scripted_rand::queue({97, 82});
    restart();
    for (int i = 0; i < 5; ++i)
        run_frame();
    ASSERT_EQ(current_popup, popup::none);
    playfield_draw();
    const sf::Image image = drawn_frame();
    ASSERT_EQ(image.getSize(), screen);

    int lit_outside = 0;
    for (unsigned y = 0; y < screen.y; ++y)
        for (unsigned x = 0; x < screen.x; ++x)
            if (!picture.contains(x, y) && image.getPixel(x, y) != black && lit_outside++ < 5)
                ADD_FAILURE() << "the bars are lit at " << x << ", " << y;
    EXPECT_EQ(lit_outside, 0);

    // The separator line, a pixel high in the picture: as many rows of the
    // screen as the picture is scaled (one at least), across all of it.
    const sf::Vector2i line = shown_at(picture, 0, 15);
    int line_rows = 0;
    for (int y = line.y - 2; y <= line.y + static_cast<int>(scale) + 1; ++y) {
        const PixelBox row = lit_box(image, sf::IntRect(0, y, static_cast<int>(screen.x), 1));
        line_rows +=
            !row.empty && row.left == picture.left && row.right == picture.left + picture.width - 1;
    }
    EXPECT_EQ(line_rows, std::max(1, static_cast<int>(scale)));
    const sf::Vector2i cookie = shown_at(picture, 100, 100);
    EXPECT_EQ(image.getPixel(cookie.x, cookie.y), red) << "the Grow cookie";

    // The pointer is mapped the same way: the drawn Help button is Help.
    current_window = win::menu;
    const sf::Vector2i help = shown_at(picture, 360, 295);
    devices.pointer = help;
    run_frame();
    EXPECT_TRUE(menubuttons[2].hovered) << "pointer at " << help.x << ", " << help.y;
    devices.pointer = sf::Vector2i(360, 295); // Help's place in a 720x576 window
    run_frame();
    EXPECT_FALSE(menubuttons[2].hovered);
    if (picture.left > 0) {
        devices.pointer = sf::Vector2i(picture.left - 1, help.y); // in the bar
        run_frame();
        for (const MenuButton &b : menubuttons)
            EXPECT_FALSE(b.hovered) << b.label;
    }
    devices.pointer = help;
    devices.left_button = true;
    run_frame();
    EXPECT_EQ(current_window, win::help);
    devices.left_button = false;

    ASSERT_TRUE(press("F11", [] { return !settings.fullscreen; }));
    window.setFramerateLimit(0);
    EXPECT_EQ(window.getSize(), sf::Vector2u(720, 576));
    current_window = win::game;
    playfield_draw();
    const sf::Image windowed = drawn_frame();
    const PixelBox back = lit_box(windowed, sf::IntRect(0, 15, 720, 1));
    EXPECT_EQ(back.left, 0);
    EXPECT_EQ(back.right, 719);
    EXPECT_EQ(windowed.getPixel(100, 100), red);
}

// F11 is remembered in the settings file; the Options' switch, which only
// changes the setting, is followed by the next frame.
TEST_F(GlobalKeys, FullscreenIsASettingF11KeepsAndTheFrameLoopFollows) {
    const sf::VideoMode desktop = sf::VideoMode::getDesktopMode();
    ASSERT_TRUE(press("F11", [] { return settings.fullscreen; }));
    EXPECT_EQ(fullscreen_in_file(), "on");
    EXPECT_EQ(window.getSize(), sf::Vector2u(desktop.width, desktop.height));
    ASSERT_TRUE(press("F11", [] { return !settings.fullscreen; }));
    EXPECT_EQ(fullscreen_in_file(), "off");
    EXPECT_EQ(window.getSize(), sf::Vector2u(720, 576));

    settings.fullscreen = true; // as the Options' switch sets it
    run_frame();
    EXPECT_EQ(window.getSize(), sf::Vector2u(desktop.width, desktop.height));
    settings.fullscreen = false;
    run_frame();
    EXPECT_EQ(window.getSize(), sf::Vector2u(720, 576));
    window.setFramerateLimit(0);
}

TEST_F(GlobalKeys, F11PausesARoundInPlay) {
    current_window = win::game;
    restart();
    run_frame();
    ASSERT_EQ(current_popup, popup::none);
    ASSERT_TRUE(press("F11", [] { return settings.fullscreen; }));
    EXPECT_EQ(current_popup, popup::pause);
    ASSERT_TRUE(press("F11", [] { return !settings.fullscreen; }));
    EXPECT_EQ(current_popup, popup::pause) << "a second F11 does not resume it";
}

TEST_F(GlobalKeys, F8MutesAndUnmutesOnEveryScreen) {
    const bool before = sound::muted();
    for (int screen : {win::menu, win::game, win::help}) {
        current_window = screen;
        if (screen == win::game)
            restart();
        EXPECT_TRUE(press("F8", [&] { return sound::muted() != before; })) << "screen " << screen;
        EXPECT_TRUE(press("F8", [&] { return sound::muted() == before; })) << "screen " << screen;
        EXPECT_EQ(current_popup, popup::none) << "F8 is not a pause";
    }
}

} // namespace

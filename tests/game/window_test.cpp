// The game screen and the main menu drawn in a real window and read back
// pixel by pixel. These tests need an X display (the test script runs them
// under Xvfb); with no DISPLAY set they are skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "app.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "screens.h"
#include "scripted_rand.h"
#include "test_window.h"

namespace sf {
void PrintTo(const Color &c, std::ostream *os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}
} // namespace sf

namespace {

const sf::Color black(0, 0, 0, 255);
const sf::Color white(255, 255, 255, 255);
const sf::Color hovered_fill(34, 34, 34, 255);

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        window.setSize(sf::Vector2u(720, 576));
        input::script(&devices);
        current_window = win::menu;
        current_popup = popup::none;
        paused = false;
    }

    void TearDown() override {
        input::script(nullptr);
        scripted_rand::clear();
    }

    // One menu frame with the pointer at (x, y) in window pixels.
    void menu_frame(int x, int y, bool left_button) {
        devices.pointer = sf::Vector2i(x, y);
        devices.left_button = left_button;
        menu_step();
    }

    input::Scripted devices;
};

// ---- The game screen ----

struct Disc {
    int x, y, r;
};

bool near_any(const std::vector<Disc> &discs, int px, int py) {
    for (const Disc &d : discs)
        if (std::hypot(px + 0.5 - d.x, py + 0.5 - d.y) < d.r + 2)
            return true;
    return false;
}

TEST_F(WindowTest, PlayfieldShowsEachThingInItsColourOnBlack) {
    // Play from the menu, which leaves its outline on the shared rectangle.
    scripted_rand::clear();
    for (int i = 0; i < 5; ++i)
        scripted_rand::queue({100 * (i + 1) - 3, 100 - 18}); // cookies at (100..500, 100)
    point_client_at(unused_port());
    menu_frame(360, 195, true);
    ASSERT_EQ(current_window, win::game);
    devices.left_button = false;
    ASSERT_EQ(current_popup, popup::ticket);
    {
        CapturedStdout quiet; // the ticket is asked for where nothing listens
        run_frame();
    }
    badguys.push_back(Badguy(600, 400, 1, 2));
    for (int i = 0; i < 5; ++i) // the cookies grow in to radius 5
        run_frame();
    ASSERT_EQ(current_popup, popup::none);
    ASSERT_EQ(badguys[0].getX(), 605);
    ASSERT_EQ(badguys[0].getY(), 410);

    // Standing still from here: one over the Shrink cookie's right side and
    // one under the player's right side.
    badguys.push_back(Badguy(208, 100, 0, 0));
    badguys.push_back(Badguy(366, 288, 0, 0));
    playfield_draw();
    overlay_step();
    const sf::Image image = drawn_frame();

    const sf::Color cookie_colours[] = {{255, 0, 0, 255},
                                        {0, 255, 0, 255},
                                        {255, 102, 0, 255},
                                        {102, 102, 255, 255},
                                        {255, 0, 255, 255}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(image.getPixel(100 * (i + 1), 100), cookie_colours[i]) << "cookie type " << i;
    EXPECT_EQ(image.getPixel(605, 410), white) << "bad guy";
    EXPECT_EQ(image.getPixel(360, 288), sf::Color(255, 255, 0, 255)) << "player";

    // Drawing order: bad guys over cookies, the player over bad guys.
    EXPECT_EQ(image.getPixel(196, 100), cookie_colours[1]);
    EXPECT_EQ(image.getPixel(203, 100), white);
    EXPECT_EQ(image.getPixel(368, 288), sf::Color(255, 255, 0, 255));
    EXPECT_EQ(image.getPixel(370, 288), white);

    for (int x : {0, 1, 360, 718, 719})
        EXPECT_EQ(image.getPixel(x, 15), white) << "separator at x " << x;
    EXPECT_EQ(image.getPixel(360, 16), black);
    EXPECT_EQ(image.getPixel(700, 14), black) << "status bar right of the texts";

    int lit_in_score_text = 0;
    for (unsigned y = 0; y < 15; ++y)
        for (unsigned x = 5; x < 100; ++x)
            lit_in_score_text += image.getPixel(x, y) != black;
    EXPECT_GT(lit_in_score_text, 10) << "the score text is drawn in the status bar";

    // Below the separator, everything away from the circles is black.
    const std::vector<Disc> discs = {{100, 100, 5}, {200, 100, 5}, {300, 100, 5},
                                     {400, 100, 5}, {500, 100, 5}, {605, 410, 6},
                                     {208, 100, 6}, {366, 288, 6}, {360, 288, 10}};
    int stray = 0;
    for (int y = 16; y < 576; ++y)
        for (int x = 0; x < 720; ++x)
            if (!near_any(discs, x, y) && image.getPixel(x, y) != black && stray++ < 5)
                ADD_FAILURE() << "stray colour at (" << x << ", " << y << ")";
    EXPECT_EQ(stray, 0);
}

// ---- The main menu ----

TEST_F(WindowTest, MenuLightsTheHoveredButton) {
    menu_frame(360, 195, false); // over Play
    const sf::Image image = drawn_frame();
    EXPECT_EQ(image.getPixel(288, 173), hovered_fill) << "inside Play";
    EXPECT_EQ(image.getPixel(288, 223), black) << "inside Scores, not hovered";
    EXPECT_EQ(image.getPixel(283, 195), white) << "outline, 2 pixels outside the button";
    EXPECT_EQ(image.getPixel(284, 195), white);
    EXPECT_EQ(image.getPixel(282, 195), black);
    EXPECT_EQ(image.getPixel(100, 300), black);

    int lit_title = 0, lit_version = 0;
    for (unsigned y = 30; y < 90; ++y)
        for (unsigned x = 250; x < 470; ++x)
            lit_title += image.getPixel(x, y) == white;
    for (unsigned y = 530; y < 576; ++y)
        for (unsigned x = 600; x < 720; ++x)
            lit_version += image.getPixel(x, y) != black;
    EXPECT_GT(lit_title, 50) << "title";
    EXPECT_GT(lit_version, 10) << "version line";
}

struct HoverCase {
    std::string name;
    int x, y;
    int hovered; // index into menubuttons, -1 for none
};

// The case by its name, which stays the same in every build.
void PrintTo(const HoverCase &c, std::ostream *out) {
    *out << c.name;
}

class MenuHover : public WindowTest, public ::testing::WithParamInterface<HoverCase> {};

TEST_P(MenuHover, EdgesAreOutside) {
    const HoverCase &c = GetParam();
    menu_frame(c.x, c.y, false);
    ASSERT_EQ(menubuttons.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(menubuttons[i].hovered, i == c.hovered) << menubuttons[i].label;
    EXPECT_EQ(current_window, win::menu);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuHover,
    ::testing::Values(
        HoverCase{"left_edge", 285, 195, -1}, HoverCase{"just_inside_left", 286, 195, 0},
        HoverCase{"just_inside_right", 434, 195, 0}, HoverCase{"right_edge", 435, 195, -1},
        HoverCase{"top_edge", 360, 170, -1}, HoverCase{"just_below_top", 360, 171, 0},
        HoverCase{"play_scores_edge", 360, 220, -1}, HoverCase{"just_below_it", 360, 221, 1},
        HoverCase{"scores_help_edge", 360, 270, -1}, HoverCase{"help", 360, 295, 2},
        HoverCase{"help_credits_edge", 360, 320, -1}, HoverCase{"credits", 360, 345, 3},
        HoverCase{"credits_quit_edge", 360, 370, -1}, HoverCase{"quit_bottom_inside", 360, 419, 4},
        HoverCase{"quit_bottom_edge", 360, 420, -1}, HoverCase{"outside_window", -1, -1, -1},
        HoverCase{"below_window", 360, 700, -1}),
    [](const ::testing::TestParamInfo<HoverCase> &info) { return info.param.name; });

struct ClickCase {
    std::string name;
    int y; // inside the button
    int window_after;
};

// The case by its name, which stays the same in every build.
void PrintTo(const ClickCase &c, std::ostream *out) {
    *out << c.name;
}

class MenuClick : public WindowTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(MenuClick, DoesTheButtonsJobAndStillDrawsTheMenu) {
    const ClickCase &c = GetParam();
    score = 7;
    badguys.assign(3, Badguy(100, 100, 1, 1));
    scorevec.assign(1, Score{"Ada", 12});

    menu_frame(360, c.y, true);
    EXPECT_EQ(current_window, c.window_after);
    const sf::Image image = drawn_frame();
    EXPECT_EQ(image.getPixel(288, c.y - 20), hovered_fill) << "the clicked button, lit";

    const bool played = c.window_after == win::game;
    EXPECT_EQ(score, played ? 0 : 7);
    EXPECT_EQ(badguys.size(), played ? 0u : 3u);
    EXPECT_EQ(scorevec.empty(), c.window_after == win::highscores);
    EXPECT_TRUE(window.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuClick,
    ::testing::Values(ClickCase{"play", 195, win::game}, ClickCase{"scores", 245, win::highscores},
                      ClickCase{"help", 295, win::help}, ClickCase{"credits", 345, win::credits}),
    [](const ::testing::TestParamInfo<ClickCase> &info) { return info.param.name; });

TEST_F(WindowTest, QuitClosesTheWindow) {
    menu_frame(360, 395, true);
    EXPECT_FALSE(window.isOpen());
    EXPECT_EQ(current_window, win::menu);
}

// The click is read as the button's state: a button already held down acts
// as soon as the pointer comes over a menu button, and again in every frame.
TEST_F(WindowTest, AHeldButtonActsWithoutANewPress) {
    menu_frame(100, 100, true);
    EXPECT_EQ(current_window, win::menu);
    menu_frame(360, 345, true);
    EXPECT_EQ(current_window, win::credits);
    current_window = win::menu; // back, as by the Back button, still held
    menu_frame(360, 295, true);
    EXPECT_EQ(current_window, win::help);
}

struct ResizeCase {
    std::string name;
    unsigned width, height;
};

// The case by its name, which stays the same in every build.
void PrintTo(const ResizeCase &c, std::ostream *out) {
    *out << c.name;
}

class MenuAfterResize : public WindowTest, public ::testing::WithParamInterface<ResizeCase> {};

// The drawing is scaled with the window, so a click lands on the button drawn
// under the pointer, not on the one at the same window pixel.
TEST_P(MenuAfterResize, ClicksFollowTheScaledButtons) {
    const ResizeCase &c = GetParam();
    window.setSize(sf::Vector2u(c.width, c.height));
    const float sx = c.width / 720.f, sy = c.height / 576.f;

    menu_frame(360, 195, true); // Play's place before the resize
    EXPECT_EQ(current_window, win::menu);

    menu_frame(std::lround(360 * sx), std::lround(295 * sy), false); // over the drawn Help
    EXPECT_TRUE(menubuttons[2].hovered);
    menu_frame(std::lround(360 * sx), std::lround(295 * sy), true);
    EXPECT_EQ(current_window, win::help);
}

INSTANTIATE_TEST_SUITE_P(Table, MenuAfterResize,
                         ::testing::Values(ResizeCase{"half", 360, 288},
                                           ResizeCase{"wider_and_taller", 1080, 864}),
                         [](const ::testing::TestParamInfo<ResizeCase> &info) {
                             return info.param.name;
                         });

} // namespace

// ---- The window's icon ----

TEST_F(WindowTest, TheWindowShowsTheYellowCircleOnBlackAsItsIcon) {
    const sf::Image icon = window_icon_shown();
    ASSERT_GT(icon.getSize().x, 0u) << "the window gave no icon";
    const unsigned size = icon.getSize().x;
    EXPECT_EQ(icon.getSize().y, size);
    EXPECT_EQ(icon.getPixel(size / 2, size / 2), sf::Color(255, 255, 0)) << "the middle";
    for (unsigned x : {0u, size - 1})
        for (unsigned y : {0u, size - 1})
            EXPECT_EQ(icon.getPixel(x, y), sf::Color(0, 0, 0)) << "corner " << x << ", " << y;
    // Round: the middle of an edge is yellow a little inside, black at the edge.
    EXPECT_EQ(icon.getPixel(size / 2, size / 8 + 2), sf::Color(255, 255, 0));
    EXPECT_EQ(icon.getPixel(size / 2, 1), sf::Color(0, 0, 0));
    EXPECT_EQ(icon.getPixel(size / 8 + 2, size / 8 + 2), sf::Color(0, 0, 0))
        << "outside the circle";
}

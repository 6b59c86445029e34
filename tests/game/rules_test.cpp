// The rules of a round, played through the real globals with scripted keys
// and scripted random numbers. No window is opened.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "globals.h"
#include "input.h"
#include "screens.h"
#include "scripted_rand.h"

namespace {

// Far from the player and from each other: never eaten unless a test says so.
const std::vector<std::pair<int, int>> parked = {
    {40, 60}, {680, 60}, {40, 540}, {680, 540}, {360, 540}};

class Rules : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool started = false;
        if (!started) {
            setup_game(); // menu buttons and the five cookies, as at start-up
            started = true;
        }
        current_window = win::game;
        input::script(&held);
        place_cookies(parked);
    }

    void TearDown() override {
        input::script(nullptr);
        scripted_rand::clear();
    }

    // Starts a round with the five cookies at the given centres.
    static void place_cookies(const std::vector<std::pair<int, int>> &centres) {
        scripted_rand::clear();
        for (const auto &centre : centres)
            queue_flip(centre.first, centre.second);
        restart();
        ASSERT_EQ(scripted_rand::left(), 0);
    }

    // The draws that make the next flip() put a cookie at (x, y).
    static void queue_flip(int x, int y) { scripted_rand::queue({x - 3, y - 18}); }

    // The draws of the next bad guy: height, then the two speeds.
    static void queue_badguy(int y, int x_speed, int y_speed) {
        scripted_rand::queue({y, x_speed - 1, y_speed - 1});
    }

    void frame_with(std::vector<sf::Keyboard::Key> keys) {
        held.keys = std::move(keys);
        gameplay_update();
    }

    input::Scripted held;
};

struct KeyCase {
    std::string name;
    std::vector<sf::Keyboard::Key> keys;
    int x, y;
};

// The case by its name, which stays the same in every build.
void PrintTo(const KeyCase &c, std::ostream *out) {
    *out << c.name;
}

class KeyPriority : public Rules, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyPriority, OneDirectionCountsPerFrame) {
    frame_with(GetParam().keys);
    EXPECT_EQ(player.getX(), GetParam().x);
    EXPECT_EQ(player.getY(), GetParam().y);
}

using K = sf::Keyboard;
INSTANTIATE_TEST_SUITE_P(
    Table, KeyPriority,
    ::testing::Values(KeyCase{"up_over_left", {K::Left, K::Up}, 360, 285},
                      KeyCase{"up_over_down", {K::Down, K::Up}, 360, 285},
                      KeyCase{"down_over_left_and_right", {K::Right, K::Left, K::Down}, 360, 291},
                      KeyCase{"left_over_right", {K::Right, K::Left}, 357, 288},
                      KeyCase{"right_alone", {K::Right}, 363, 288},
                      KeyCase{"other_keys_do_not_steer", {K::A, K::Space}, 360, 288},
                      KeyCase{"nothing_held", {}, 360, 288}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return info.param.name; });

TEST_F(Rules, ThePlayerMovesOnAfterTheKeyIsReleased) {
    frame_with({K::Right});
    frame_with({});
    frame_with({});
    EXPECT_EQ(player.getX(), 369);
    frame_with({K::Up});
    frame_with({});
    EXPECT_EQ(player.getX(), 369);
    EXPECT_EQ(player.getY(), 282);
}

TEST_F(Rules, NothingHappensWhilePaused) {
    place_cookies({{360, 288}, {40, 60}, {680, 60}, {40, 540}, {680, 540}});
    badguys.push_back(Badguy(360, 290, 2, 2)); // on top of the player
    paused = true;
    frame_with({K::Left});
    EXPECT_EQ(player.getX(), 360);
    EXPECT_EQ(badguys[0].getX(), 360);
    EXPECT_EQ(cookies[0].getRadius(), 0) << "cookies do not grow while paused";
    EXPECT_EQ(score, 0);
    EXPECT_EQ(current_popup, popup::none);

    paused = false;
    frame_with({});
    EXPECT_EQ(badguys[0].getX(), 362);
    EXPECT_EQ(current_popup, popup::die);
    EXPECT_EQ(score, 1);
}

// The Grow cookie is eaten first; only the player's new radius reaches the
// Speed cookie 12 pixels away (10 + 1 is not more than 12, 12 + 1 is).
TEST_F(Rules, TwoCookiesEatenInOneFrameBothCount) {
    place_cookies({{360, 288}, {40, 60}, {372, 288}, {40, 540}, {680, 540}});
    queue_flip(100, 100);
    queue_badguy(50, 2, 3);
    queue_flip(600, 100);
    queue_badguy(400, 1, 1);
    frame_with({});

    EXPECT_EQ(scripted_rand::left(), 0);
    EXPECT_EQ(score, 2);
    EXPECT_EQ(player.getRadius(), 12);
    EXPECT_EQ(player.getSpeed(), 4);
    ASSERT_EQ(badguys.size(), 2u);
    EXPECT_EQ(badguys[0].getX(), -5);
    EXPECT_EQ(badguys[0].getY(), 50);
    EXPECT_EQ(badguys[1].getY(), 400);
    EXPECT_EQ(cookies[0].getX(), 100);
    EXPECT_EQ(cookies[2].getX(), 600);
    EXPECT_EQ(cookies[2].getRadius(), 0);

    // The speeds drawn after the height: 2 right and 3 down for the first.
    frame_with({});
    EXPECT_EQ(badguys[0].getX(), -3);
    EXPECT_EQ(badguys[0].getY(), 53);
    EXPECT_EQ(current_popup, popup::none);
}

TEST_F(Rules, AHitAndACookieInTheSameFrameBothCount) {
    place_cookies({{40, 60}, {680, 60}, {40, 540}, {680, 540}, {360, 288}});
    badguys.push_back(Badguy(342, 288, 3, 0)); // its step to 345 reaches the player
    badguys.push_back(Badguy(600, 400, 1, 1)); // still moves after the hit
    queue_flip(100, 100);
    queue_badguy(70, 1, 1);
    frame_with({});

    EXPECT_EQ(current_popup, popup::die);
    EXPECT_EQ(badguys[1].getX(), 601);
    EXPECT_EQ(score, 1);
    EXPECT_EQ(badguys.size(), 3u);
    // The Reverse cookie took effect: Up now moves the player down.
    paused = false;
    frame_with({K::Up});
    EXPECT_EQ(player.getY(), 291);
}

TEST_F(Rules, AHitSetsDieEvenOverAPause) {
    badguys.push_back(Badguy(360, 300, 1, 1));
    current_popup = popup::pause; // asked for in this frame's events
    frame_with({});
    EXPECT_EQ(current_popup, popup::die);
}

TEST_F(Rules, TouchingCirclesNeitherHitNorEat) {
    // Radius 10 against a bad guy of radius 6 whose step ends 16 away.
    badguys.push_back(Badguy(360 + 16, 288 - 1, 0, 1));
    frame_with({});
    EXPECT_EQ(current_popup, popup::none);
}

// A new bad guy comes in from the half away from the player. The player is
// slowed to speed 1 by eating the Slow cookie twice, then steps to x 359.
TEST_F(Rules, ANewBadGuyComesInFromTheSideAwayFromThePlayer) {
    place_cookies({{40, 60}, {680, 60}, {40, 540}, {360, 288}, {680, 540}});
    queue_flip(360, 288); // the Slow cookie lands under the player again
    queue_badguy(300, 1, 1);
    frame_with({}); // eaten at x 360: speed 2
    ASSERT_EQ(badguys.size(), 1u);
    EXPECT_EQ(badguys[0].getX(), -5) << "player at x 360";

    queue_flip(358, 288);
    queue_badguy(300, 1, 1);
    frame_with({}); // eaten again: speed 1
    ASSERT_EQ(player.getSpeed(), 1);
    ASSERT_EQ(badguys.size(), 2u);
    EXPECT_EQ(badguys[1].getX(), -5);

    queue_flip(40, 300);
    queue_badguy(300, 1, 1);
    frame_with({K::Left}); // x 359, then eaten again
    ASSERT_EQ(player.getX(), 359);
    ASSERT_EQ(badguys.size(), 3u);
    EXPECT_EQ(badguys[2].getX(), 725) << "player at x 359";
    EXPECT_EQ(score, 3);
}

TEST_F(Rules, RestartBeginsANewRound) {
    place_cookies({{360, 288}, {40, 60}, {680, 60}, {40, 540}, {680, 540}});
    badguys.push_back(Badguy(360, 290, 1, 1));
    player.faster();
    player.reverseKeys();
    frame_with({K::Down});
    paused = true;
    current_window = win::game;
    name = "Ada";
    popup_color = 2;
    ASSERT_EQ(current_popup, popup::die);
    ASSERT_EQ(score, 1);

    place_cookies({{100, 100}, {200, 100}, {300, 100}, {400, 100}, {500, 100}});
    EXPECT_FALSE(paused);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(current_popup, popup::none);
    EXPECT_TRUE(badguys.empty());
    EXPECT_EQ(current_window, win::game);
    EXPECT_EQ(name, "Ada");
    EXPECT_EQ(popup_color, 2);
    ASSERT_EQ(cookies.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cookies[i].getType(), i);
        EXPECT_EQ(cookies[i].getX(), 100 * (i + 1));
        EXPECT_EQ(cookies[i].getRadius(), 0);
    }
    EXPECT_EQ(player.getRadius(), 10);
    EXPECT_EQ(player.getSpeed(), 3);
    frame_with({}); // standing still, normal controls
    EXPECT_EQ(player.getX(), 360);
    EXPECT_EQ(player.getY(), 288);
    frame_with({K::Up});
    EXPECT_EQ(player.getY(), 285);
}

} // namespace

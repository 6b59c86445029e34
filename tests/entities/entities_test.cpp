// The player's circle, the cookies and the bad guys on their own.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "badguy.h"
#include "cookie.h"
#include "player.h"
#include "scripted_rand.h"

namespace {

// ---- Player: moving and the edges of the playfield ----

TEST(Player, StartsStandingStillInTheMiddle) {
    // A move with no direction leaves a new player in place, so the start can be read: the middle
    // at (360, 288), radius 10 and speed 3, which the cases below count from.
    Player player;
    player.move(dir::none);
    EXPECT_EQ(player.getX(), 360);
    EXPECT_EQ(player.getY(), 288);
    EXPECT_EQ(player.getRadius(), 10);
    EXPECT_EQ(player.getSpeed(), 3);
}

// One case: the key pressed on the first move, then `later_moves` moves with no key, and where the
// centre must end; a direction given once is kept, so every move covers `speed` pixels.
struct MoveCase {
    std::string name;
    bool reversed;
    char first_key; // pressed once, then nothing held
    int later_moves;
    int x, y;
};

// The case by its name, which stays the same in every build.
void PrintTo(const MoveCase &c, std::ostream *out) {
    *out << c.name;
}

class PlayerMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(PlayerMoves, KeepsTheDirectionAndStopsAtTheEdge) {
    const MoveCase &c = GetParam();
    Player player;
    if (c.reversed)
        player.reverseKeys();
    // The stored direction carries the later moves: in "goes_on_after_release" 1 + 4 moves of 3
    // pixels take x from 360 to 375.
    player.move(c.first_key);
    for (int i = 0; i < c.later_moves; ++i)
        player.move(dir::none);
    EXPECT_EQ(player.getX(), c.x);
    EXPECT_EQ(player.getY(), c.y);
}

// 300 moves of 3 pixels is far past any edge, so those cases give where the centre rests: 710 and
// 10 across, 25 at the top below the status bar, 566 at the bottom, each a radius of 10 in from
// its limit; the reversed cases move 3 pixels the other way.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayerMoves,
    ::testing::Values(MoveCase{"one_step_right", false, dir::right, 0, 363, 288},
                      MoveCase{"goes_on_after_release", false, dir::right, 4, 375, 288},
                      MoveCase{"rests_at_right_edge", false, dir::right, 300, 710, 288},
                      MoveCase{"rests_at_left_edge", false, dir::left, 300, 10, 288},
                      MoveCase{"rests_below_status_bar", false, dir::up, 300, 360, 25},
                      MoveCase{"rests_at_bottom_edge", false, dir::down, 300, 360, 566},
                      MoveCase{"reversed_up_goes_down", true, dir::up, 0, 360, 291},
                      MoveCase{"reversed_left_goes_right", true, dir::left, 0, 363, 288}),
    [](const ::testing::TestParamInfo<MoveCase> &info) { return info.param.name; });

TEST(Player, ReversingWhileTravellingTurnsRoundAtOnce) {
    Player player;
    player.move(dir::right); // 363
    // Reversing flips the direction already stored, not only later key presses: the next move
    // without a key goes left from 363 to 360, a pressed right then means left (357), and
    // reversing again sends it right to 360.
    player.reverseKeys();
    player.move(dir::none); // the stored direction is still right
    EXPECT_EQ(player.getX(), 360);
    player.move(dir::right); // pressing the same key again does not undo it
    EXPECT_EQ(player.getX(), 357);
    player.reverseKeys();
    player.move(dir::none);
    EXPECT_EQ(player.getX(), 360);
}

TEST(Player, GrownAcrossAnEdgeIsPushedBackByTheNextMove) {
    Player player;
    for (int i = 0; i < 300; ++i)
        player.move(dir::up);
    for (int i = 0; i < 300; ++i)
        player.move(dir::left); // pressed into the top-left corner at (10, 25)
    for (int i = 0; i < 10; ++i)
        player.grow(); // radius 30, now across both edges
    EXPECT_EQ(player.getX(), 10);
    EXPECT_EQ(player.getY(), 25);
    player.move(dir::none);
    // 30 is the new radius from the left; 45 is the top limit of 25 moved down by the extra 20 of
    // radius.
    EXPECT_EQ(player.getX(), 30);
    EXPECT_EQ(player.getY(), 45);
}

TEST(Player, RestartComesBackToTheStart) {
    Player player;
    player.grow();
    player.faster();
    player.reverseKeys();
    player.move(dir::down);
    player.restart();
    player.move(dir::none); // standing still again
    EXPECT_EQ(player.getX(), 360);
    EXPECT_EQ(player.getY(), 288);
    EXPECT_EQ(player.getRadius(), 10);
    EXPECT_EQ(player.getSpeed(), 3);
    // 285 is 288 less the starting speed of 3 upward, so restart also undid the reversed keys and
    // the faster speed.
    player.move(dir::up); // normal controls again
    EXPECT_EQ(player.getY(), 285);
}

// ---- Player: the effects and their bounds ----

struct EffectCase {
    std::string name;
    // The effect is called through a member pointer, `times` times on a fresh player, and must
    // leave exactly this radius and speed.
    void (Player::*effect)();
    int times;
    int radius, speed;
};

// The case by its name, which stays the same in every build.
void PrintTo(const EffectCase &c, std::ostream *out) {
    *out << c.name;
}

class PlayerEffects : public ::testing::TestWithParam<EffectCase> {};

TEST_P(PlayerEffects, StayWithinTheirBounds) {
    const EffectCase &c = GetParam();
    Player player;
    for (int i = 0; i < c.times; ++i)
        (player.*c.effect)();
    EXPECT_EQ(player.getRadius(), c.radius);
    EXPECT_EQ(player.getSpeed(), c.speed);
    EXPECT_EQ(player.getX(), 360) << "an effect never moves the player";
}

// The steps and bounds the table pins: grow +2 up to 30 (ten calls from 10), shrink -2 down to 4
// (three calls), faster +1 up to 10 (seven from 3), slower -1 down to 1 (two calls); one call past
// each limit changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayerEffects,
    ::testing::Values(EffectCase{"grow_once", &Player::grow, 1, 12, 3},
                      EffectCase{"grow_to_limit", &Player::grow, 10, 30, 3},
                      EffectCase{"grow_past_limit", &Player::grow, 11, 30, 3},
                      EffectCase{"shrink_to_limit", &Player::shrink, 3, 4, 3},
                      EffectCase{"shrink_past_limit", &Player::shrink, 4, 4, 3},
                      EffectCase{"faster_to_limit", &Player::faster, 7, 10, 10},
                      EffectCase{"faster_past_limit", &Player::faster, 8, 10, 10},
                      EffectCase{"slower_to_limit", &Player::slower, 2, 10, 1},
                      EffectCase{"slower_past_limit", &Player::slower, 3, 10, 1}),
    [](const ::testing::TestParamInfo<EffectCase> &info) { return info.param.name; });

// ---- Player: collisions ----

struct HitCase {
    std::string name;
    int dx, dy; // the other circle's centre relative to the player at (360, 288)
    int radius;
    bool circle, square;
};

// The case by its name, which stays the same in every build.
void PrintTo(const HitCase &c, std::ostream *out) {
    *out << c.name;
}

class PlayerHits : public ::testing::TestWithParam<HitCase> {};

// The circle test is true only when the centres are closer than the two radii together; the square
// test also counts touching and compares each axis on its own.
TEST_P(PlayerHits, CircleIsStrictSquareIsInclusive) {
    const HitCase &c = GetParam();
    Player player; // radius 10
    EXPECT_EQ(player.hitTestCircle(360 + c.dx, 288 + c.dy, c.radius), c.circle);
    EXPECT_EQ(player.hitTestSquare(360 + c.dx, 288 + c.dy, c.radius), c.square);
}

// With radii 10 and 6 the threshold is 16: at 16 only the squares hit, at 15 both, at 17 neither;
// at (12, 12) the distance is about 16.97, so only the squares, and at (11, -11) about 15.56, so
// both.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayerHits,
    ::testing::Values(HitCase{"touching_right", 16, 0, 6, false, true},
                      HitCase{"touching_left", -16, 0, 6, false, true},
                      HitCase{"touching_above", 0, -16, 6, false, true},
                      HitCase{"touching_below", 0, 16, 6, false, true},
                      HitCase{"overlapping_by_one", 15, 0, 6, true, true},
                      HitCase{"apart_by_one", 17, 0, 6, false, false},
                      HitCase{"diagonal_squares_only", 12, 12, 6, false, true},
                      HitCase{"diagonal_both", 11, -11, 6, true, true},
                      HitCase{"diagonal_squares_touch", -16, 16, 6, false, true},
                      HitCase{"diagonal_apart", 17, 17, 6, false, false},
                      HitCase{"same_centre_radius_0", 0, 0, 0, true, true}),
    [](const ::testing::TestParamInfo<HitCase> &info) { return info.param.name; });

// ---- Cookie ----

TEST(Cookie, GrowsInOverFiveMoves) {
    Cookie cookie(Cookie::Slow);
    cookie.flip(scripted_rand::draws());
    EXPECT_EQ(cookie.getRadius(), 0);
    const int expected[] = {1, 2, 3, 4, 5, 5, 5};
    // Each move after a flip adds 1 to the radius until it stays at 5, and a new flip starts it at
    // 0 again with its type kept.
    for (int radius : expected) {
        cookie.move();
        EXPECT_EQ(cookie.getRadius(), radius);
    }
    cookie.flip(scripted_rand::draws());
    EXPECT_EQ(cookie.getRadius(), 0);
    EXPECT_EQ(cookie.getType(), Cookie::Slow);
}

struct FlipCase {
    std::string name;
    int x_draw, y_draw; // the two numbers drawn, x's first
    int x, y;
};

// The case by its name, which stays the same in every build.
void PrintTo(const FlipCase &c, std::ostream *out) {
    *out << c.name;
}

class CookieFlips : public ::testing::TestWithParam<FlipCase> {};

TEST_P(CookieFlips, DrawsXThenYWithinTheRanges) {
    const FlipCase &c = GetParam();
    Cookie cookie(Cookie::Reverse);
    // Clearing first leaves only this case's two numbers queued, so `left() == 0` afterwards shows
    // the flip took exactly two.
    scripted_rand::clear();
    scripted_rand::queue({c.x_draw, c.y_draw});
    cookie.flip(scripted_rand::draws());
    EXPECT_EQ(scripted_rand::left(), 0) << "a flip draws exactly two numbers";
    EXPECT_EQ(cookie.getX(), c.x);
    EXPECT_EQ(cookie.getY(), c.y);
    EXPECT_EQ(cookie.getType(), Cookie::Reverse);
}

// The rows follow x = draw % 714 + 3 and y = draw % 555 + 18: 713 and 554 give (716, 572), and 714
// and 555 wrap to the lowest (3, 18).
INSTANTIATE_TEST_SUITE_P(Table, CookieFlips,
                         ::testing::Values(FlipCase{"lowest", 0, 0, 3, 18},
                                           FlipCase{"highest", 713, 554, 716, 572},
                                           FlipCase{"wraps_round", 714, 555, 3, 18},
                                           FlipCase{"x_before_y", 100, 200, 103, 218},
                                           FlipCase{"largest_draw", RAND_MAX, RAND_MAX,
                                                    RAND_MAX % 714 + 3, RAND_MAX % 555 + 18}),
                         [](const ::testing::TestParamInfo<FlipCase> &info) {
                             return info.param.name;
                         });

// ---- Bad guy: the bounce tests come before the step ----

struct BounceCase {
    std::string name;
    int x, y, x_speed, y_speed;
    int x1, y1; // after one move
    int x2, y2; // after two moves
};

// The case by its name, which stays the same in every build.
void PrintTo(const BounceCase &c, std::ostream *out) {
    *out << c.name;
}

class BadguyBounces : public ::testing::TestWithParam<BounceCase> {};

// Radius 6 puts the edges at x 6 and 714 and y 21 and 570; a speed flips only when its axis is
// past the edge and still heading out.
TEST_P(BadguyBounces, TurnsOnlyPastAnEdgeAndHeadingOut) {
    const BounceCase &c = GetParam();
    Badguy badguy(c.x, c.y, c.x_speed, c.y_speed);
    EXPECT_EQ(badguy.getRadius(), 6);
    // The test comes before the step, so a bad guy exactly on an edge steps over it once and is
    // turned on the next move, as in "right_edge_exactly_not_turned": 714, 717, then back to 714.
    badguy.move();
    EXPECT_EQ(badguy.getX(), c.x1);
    EXPECT_EQ(badguy.getY(), c.y1);
    badguy.move();
    EXPECT_EQ(badguy.getX(), c.x2);
    EXPECT_EQ(badguy.getY(), c.y2);
}

// "just_below_status_bar_goes_in_first" starts at y 21, which is not past the edge, steps up to
// 19, then turns back to 21; one created at x 725 heading right turns on its first move, and one
// at -5 heading right is left to come in.
INSTANTIATE_TEST_SUITE_P(
    Table, BadguyBounces,
    ::testing::Values(
        BounceCase{"created_right_moving_right_turns", 725, 300, 2, 1, 723, 301, 721, 302},
        BounceCase{"created_left_moving_right_comes_in", -5, 300, 3, 1, -2, 301, 1, 302},
        BounceCase{"right_edge_exactly_not_turned", 714, 300, 3, 1, 717, 301, 714, 302},
        BounceCase{"left_edge_exactly_not_turned", 6, 300, -3, 1, 3, 301, 6, 302},
        BounceCase{"left_past_edge_moving_left_turns", 5, 300, -3, 1, 8, 301, 11, 302},
        BounceCase{"status_bar_moving_up_turns", 100, 20, 1, -2, 101, 22, 102, 24},
        BounceCase{"just_below_status_bar_goes_in_first", 100, 21, 1, -2, 101, 19, 102, 21},
        BounceCase{"in_status_bar_moving_down_not_turned", 100, 0, 1, 2, 101, 2, 102, 4},
        BounceCase{"bottom_edge_exactly_not_turned", 100, 570, 1, 2, 101, 572, 102, 570},
        BounceCase{"corner_turns_both", 716, 572, 3, 3, 713, 569, 710, 566}),
    [](const ::testing::TestParamInfo<BounceCase> &info) { return info.param.name; });

} // namespace

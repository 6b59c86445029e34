#include "scripted_player.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "glibc_rand.h"
#include "round.h"

namespace {

// What the player presses to move towards (dx, dy), the larger distance
// first, with reversed controls taken into account.
int direction_towards(int dx, int dy, bool reversed) {
    if (dx == 0 && dy == 0)
        return dir::none;
    int direction;
    if (std::abs(dx) >= std::abs(dy))
        direction = dx > 0 ? dir::right : dir::left;
    else
        direction = dy > 0 ? dir::down : dir::up;
    if (!reversed)
        return direction;
    switch (direction) {
    case dir::up:
        return dir::down;
    case dir::down:
        return dir::up;
    case dir::right:
        return dir::left;
    default:
        return dir::right;
    }
}

template <typename Thing> const Thing *nearest(const std::vector<Thing> &things, const Player &p) {
    const Thing *best = nullptr;
    long best_distance = 0;
    for (const Thing &thing : things) {
        const long dx = thing.getX() - p.getX();
        const long dy = thing.getY() - p.getY();
        if (!best || dx * dx + dy * dy < best_distance) {
            best = &thing;
            best_distance = dx * dx + dy * dy;
        }
    }
    return best;
}

// The round and everything the player knows about it.
class Game {
  public:
    Game(std::uint32_t seed, const PlayStyle &style, std::uint32_t choices)
        : draws_(seed), style_(style), choices_(choices) {
        round_.cookies = one_cookie_of_each_type();
        start_round(round_, draws_);
        played_.seed = seed;
    }

    PlayedRound play() {
        while (!played_.hit && played_.log.frames < style_.frame_limit)
            game_frame();
        played_.score = round_.score;
        played_.badguys = static_cast<int>(round_.badguys.size());
        return played_;
    }

  private:
    // One frame of the game screen: the pause key in the events, a frame of
    // play unless the pause held from the last frame, and the colour drawn
    // when the frame ends with no overlay open.
    void game_frame() {
        if (pause_open_) {
            if (pause_left_-- <= 0)
                pause_open_ = false;
        } else if (percent(style_.pause_percent)) {
            pause_open_ = true;
            pause_left_ = static_cast<int>(choices_() % (style_.longest_pause + 1));
            ++played_.pauses;
        }
        // As the game's `paused`: set at the end of the frame before, so the
        // frame that opens a pause still plays and the one that closes it not.
        if (!paused_) {
            const int direction = choose_direction();
            protocol::record_frame(played_.log, direction);
            played_.hit = play_frame(round_, static_cast<char>(direction), draws_);
            note_reversals();
            if (played_.hit)
                return; // the hit's overlay is open: no colour
        }
        if (!pause_open_) {
            draw_popup_color(draws_);
            ++played_.colour_draws;
        }
        paused_ = pause_open_;
    }

    bool percent(int chance) { return chance > 0 && static_cast<int>(choices_() % 100) < chance; }

    int choose_direction() {
        if (percent(style_.jitter_percent))
            return static_cast<int>(choices_() % 5);
        const int plan = planned_direction();
        if (style_.evade_until == 0 || played_.log.frames >= style_.evade_until)
            return plan;
        return safe_direction(plan);
    }

    // Towards the nearest cookie while hungry, then towards the nearest bad guy.
    int planned_direction() const {
        const Player &p = round_.player;
        const bool hungry = round_.score < style_.appetite;
        const bool evading = style_.evade_until > played_.log.frames;
        if (hungry) {
            const std::vector<Cookie> wanted = wanted_cookies();
            const Cookie *cookie = nearest(wanted, p);
            return direction_towards(cookie->getX() - p.getX(), cookie->getY() - p.getY(),
                                     reversed_);
        }
        if (evading || round_.badguys.empty())
            return dir::none;
        const Badguy *badguy = nearest(round_.badguys, p);
        return direction_towards(badguy->getX() - p.getX(), badguy->getY() - p.getY(), reversed_);
    }

    // The plan if holding it for a while hits nothing, else the first other
    // direction that does not, else the first that does not when the player
    // turns once more on the way, else the plan anyway.
    int safe_direction(int plan) {
        if (survives(plan, 0, plan))
            return plan;
        int directions[] = {dir::up, dir::down, dir::right, dir::left, dir::none};
        std::shuffle(std::begin(directions), std::end(directions), choices_);
        for (int first : directions)
            if (first != plan && survives(first, 0, first))
                return first;
        for (int turn_after : {3, 8})
            for (int first : directions)
                for (int then : directions)
                    if (then != first && survives(first, turn_after, then))
                        return first;
        return plan;
    }

    // Whether a copy of the round, steered `first`, then after `turn_after`
    // frames `then`, and otherwise left to run on, sees no hit in the next
    // frames.
    bool survives(int first, int turn_after, int then) const {
        const int look_ahead = 16;
        Round round = round_;
        GlibcRand draws = draws_;
        for (int i = 0; i < look_ahead; ++i) {
            const int direction = i == 0 ? first : i == turn_after ? then : dir::none;
            if (play_frame(round, static_cast<char>(direction), draws))
                return false;
            draw_popup_color(draws);
        }
        return true;
    }

    // The cookies the player goes for: all of them, or for a careful player
    // only those that keep it small and quick.
    std::vector<Cookie> wanted_cookies() const {
        if (style_.evade_until == 0)
            return round_.cookies;
        std::vector<Cookie> wanted;
        for (const Cookie &cookie : round_.cookies)
            if (cookie.getType() != Cookie::Grow && cookie.getType() != Cookie::Slow)
                wanted.push_back(cookie);
        return wanted;
    }

    // A cookie at radius 0 after a frame of play was eaten in it.
    void note_reversals() {
        for (const Cookie &cookie : round_.cookies)
            if (cookie.getType() == Cookie::Reverse && cookie.getRadius() == 0) {
                reversed_ = !reversed_;
                ++played_.reversals;
            }
    }

    Round round_;
    GlibcRand draws_;
    PlayStyle style_;
    std::mt19937 choices_;
    PlayedRound played_;
    bool reversed_ = false;
    bool pause_open_ = false;
    bool paused_ = false;
    int pause_left_ = 0;
};

} // namespace

PlayStyle style_of_round(std::uint32_t index) {
    std::mt19937 pick(index * 2654435761u + 97);
    auto between = [&pick](int low, int high) {
        return low + static_cast<int>(pick() % static_cast<unsigned>(high - low + 1));
    };
    PlayStyle style;
    style.frame_limit = 20000;
    if (index % 500 == 9) { // over ten minutes: 27,000 frames of play at 45 a second
        style.evade_until = static_cast<std::uint32_t>(between(27000, 30000));
        style.appetite = between(3, 12);
        style.pause_percent = 1;
        style.jitter_percent = between(0, 2);
        style.frame_limit = style.evade_until + 20000;
        return style;
    }
    switch (index % 10) {
    case 3:
    case 4: // jittery
        style.jitter_percent = between(10, 60);
        style.appetite = between(1, 20);
        break;
    case 5: // reckless: one cookie, then at the bad guys
        style.appetite = 1;
        break;
    case 6:
    case 7: // pausing
        style.pause_percent = between(1, 5);
        style.longest_pause = between(0, 90);
        style.jitter_percent = between(0, 20);
        style.appetite = between(1, 20);
        break;
    case 8: // careful for a while
        style.evade_until = static_cast<std::uint32_t>(between(500, 5000));
        style.appetite = between(5, 40);
        style.pause_percent = between(0, 1);
        break;
    case 9: // greedy with a shaky hand
        style.jitter_percent = between(2, 5);
        style.appetite = between(1, 30);
        break;
    default: // greedy
        style.appetite = between(1, 30);
        break;
    }
    return style;
}

std::uint32_t seed_of_round(std::uint32_t index) {
    const std::uint32_t seed_number = index / 5;
    switch (seed_number) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 2147483648u;
    case 3:
        return 4294967295u;
    default:
        return (seed_number % 2000) * 2246822519u + 374761393u;
    }
}

PlayedRound play_scripted_round(std::uint32_t seed, const PlayStyle &style, std::uint32_t choices) {
    return Game(seed, style, choices).play();
}

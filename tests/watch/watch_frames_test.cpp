// A round played live in the real window, its arrow keys scripted, with
// pauses and the controls reversed by the magenta cookie, then watched from
// the file the game kept of it: at the same frame of play the two show the
// same pixels (every 50th frame and the last), and the watch ends at the
// live round's score. Needs an X display, as the window tests do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "kept_rounds.h"
#include "local_servers.h"
#include "screens.h"
#include "test_window.h"
#include "ticket_server.h"

namespace fs = std::filesystem;

namespace {

// The pixels of the two frames that differ outside `left_out`; the first few
// described in `where`.
int differing_pixels(const sf::Image &live, const sf::Image &watched,
                     const std::vector<sf::IntRect> &left_out, std::string &where) {
    std::ostringstream out;
    int count = 0;
    const sf::Vector2u size = live.getSize();
    for (unsigned y = 0; y < size.y; ++y)
        for (unsigned x = 0; x < size.x; ++x) {
            bool skipped = false;
            for (const sf::IntRect &area : left_out)
                skipped = skipped || area.contains(static_cast<int>(x), static_cast<int>(y));
            if (skipped || live.getPixel(x, y) == watched.getPixel(x, y))
                continue;
            if (count++ < 5) {
                const sf::Color a = live.getPixel(x, y), b = watched.getPixel(x, y);
                out << " (" << x << ", " << y << "): live " << int(a.r) << "," << int(a.g) << ","
                    << int(a.b) << " watched " << int(b.r) << "," << int(b.g) << "," << int(b.b);
            }
        }
    where = out.str();
    return count;
}

class WatchFrames : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        input::script(&devices_);
        point_client_at(unused_port()); // the hit's question fails at once
        char made[] = "/tmp/glorbix-watch-frames-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        home_ = made;
        rounds_folder = (home_ / "glorbix" / "rounds").string();
    }
    void TearDown() override {
        input::script(nullptr);
        rounds_folder.clear();
        current_window = win::menu;
        if (!home_.empty())
            fs::remove_all(home_);
    }

    // Plays the round in play to its hit: first at the magenta cookie, then
    // a few more, then straight at the nearest bad guy; pauses now and then.
    // The frames shown after every 50th frame of play, when no box covers
    // them, go into `live_frames_`, and the frame after the hit, its box
    // open, into `live_end_`.
    void play_live_round() {
        std::mt19937 choices(20261217);
        for (int frame = 0; frame < 20000 && !round_over(); ++frame) {
            hold(steer());
            if (std::uniform_int_distribution<int>(0, 99)(choices) < (paused ? 25 : 3))
                key(paused ? sf::Keyboard::Escape : sf::Keyboard::P);
            const bool plays = !paused; // as the update will see it
            CapturedStdout quiet;       // the failed question after the hit
            handle_events();
            screen_step();
            if (plays && current_popup == popup::none && (round_log.frames - 1) % 50 == 0) {
                live_frames_[round_log.frames - 1] = drawn_frame();
                // Something to compare: the yellow circle is there.
                ASSERT_EQ(live_frames_[round_log.frames - 1].getPixel(player.getX(), player.getY()),
                          sf::Color(255, 255, 0));
            }
            window.display();
            if (plays)
                note_reversal();
            frames_paused_ += !plays;
        }
        ASSERT_TRUE(round_over()) << "no hit within 20,000 frames";
        handle_events();
        screen_step();
        live_end_ = drawn_frame();
        window.display();
    }

    std::map<std::uint32_t, sf::Image> live_frames_;
    sf::Image live_end_;
    int frames_paused_ = 0;
    int reversals_ = 0;
    fs::path home_;

  private:
    static bool round_over() {
        return current_popup != popup::none && current_popup != popup::pause;
    }

    // Cookies the player goes for before it runs into a bad guy.
    static const int appetite = 25;

    static void key(sf::Keyboard::Key code) {
        event = sf::Event();
        event.type = sf::Event::KeyPressed;
        event.key.code = code;
        overlay_event();
    }

    template <typename Thing> static const Thing *nearest(const std::vector<Thing> &things) {
        const Thing *best = nullptr;
        long best_distance = 0;
        for (const Thing &thing : things) {
            const long dx = thing.getX() - player.getX(), dy = thing.getY() - player.getY();
            if (!best || dx * dx + dy * dy < best_distance) {
                best = &thing;
                best_distance = dx * dx + dy * dy;
            }
        }
        return best;
    }

    int steer() const {
        int x = 0, y = 0;
        if (reversals_ == 0) {
            x = cookies[Cookie::Reverse].getX();
            y = cookies[Cookie::Reverse].getY();
        } else if (score < appetite || badguys.empty()) {
            x = nearest(cookies)->getX();
            y = nearest(cookies)->getY();
        } else {
            x = nearest(badguys)->getX();
            y = nearest(badguys)->getY();
        }
        const int dx = x - player.getX(), dy = y - player.getY();
        int direction = std::abs(dx) >= std::abs(dy) ? (dx > 0 ? dir::right : dir::left)
                                                     : (dy > 0 ? dir::down : dir::up);
        if (reversals_ % 2) // up and down, right and left are neighbours
            direction ^= 1;
        if (score >= appetite)
            return direction;
        for (int other = 0; other < 4 && hit_ahead(direction); ++other)
            direction = other;
        return direction;
    }

    // Whether steering `direction` for the next frames ends in a hit: played
    // on copies of the round and of the generator.
    static bool hit_ahead(int direction) {
        Round round = current_round;
        GlibcRand generator = game_rand;
        for (int frame = 0; frame < 6; ++frame)
            if (play_frame(round, static_cast<char>(direction), generator))
                return true;
        return false;
    }

    void hold(int direction) {
        const sf::Keyboard::Key keys[] = {sf::Keyboard::Up, sf::Keyboard::Down, sf::Keyboard::Right,
                                          sf::Keyboard::Left};
        devices_.keys = {keys[direction]};
    }

    // The magenta cookie at radius 0 after a frame of play was eaten in it.
    void note_reversal() {
        if (cookies[Cookie::Reverse].getRadius() == 0)
            ++reversals_;
    }

    input::Scripted devices_;
};

TEST_F(WatchFrames, AWatchedRoundShowsTheFramesOfItsLivePlay) {
    // A round started by restart() after other draws: its numbers begin
    // somewhere in the generator's sequence, not at a seed.
    game_rand.seed(1766012345);
    game_rand.skip(4321);
    current_window = win::game;
    restart();
    play_live_round();
    ASSERT_FALSE(HasFatalFailure());
    const std::uint32_t live_frames = round_log.frames;
    const int live_score = score;
    EXPECT_GT(frames_paused_, 0);
    EXPECT_GT(reversals_, 0) << "the magenta cookie was eaten";
    std::cout << live_frames << " frames of play, " << frames_paused_ << " paused, score "
              << live_score << ", " << reversals_ << " reversals\n";

    std::vector<std::string> kept;
    for (const fs::directory_entry &entry : fs::directory_iterator(rounds_folder))
        kept.push_back(entry.path().string());
    ASSERT_EQ(kept.size(), 1u) << "the round is kept at its hit";
    // The server is out of reach, so the name is asked for; the kept round
    // takes the name it is submitted under.
    ASSERT_EQ(current_popup, popup::win);
    for (sf::Uint32 code : {'Z', 'e', 'd', '\r'}) {
        event = sf::Event();
        event.type = sf::Event::TextEntered;
        event.text.unicode = code;
        CapturedStdout quiet;
        overlay_event();
    }
    WatchableRound file;
    std::string reason;
    std::ifstream in(kept[0]);
    ASSERT_TRUE(read_watchable_round(std::string(std::istreambuf_iterator<char>(in), {}),
                                     RoundSource::file, file, reason))
        << reason;
    EXPECT_EQ(file.name, "Zed");
    EXPECT_EQ(file.origin.seed, 1766012345u);
    EXPECT_EQ(file.origin.draws_before, 4321u);
    testing::internal::CaptureStderr();
    watch_round_file(kept[0]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(current_window, win::watch);
    ASSERT_NE(watched_replay(), nullptr);
    EXPECT_EQ(watched_replay()->log().frames, live_frames);

    // The watching screen's line and Back button; and, at the end, the
    // texts inside the box, which tell a live round's end from a watched one.
    const sf::IntRect watch_bar(watch_bar_left, 0, geometry::window_width - watch_bar_left,
                                geometry::status_bar_height);
    const sf::IntRect box_inside(geometry::box_left, geometry::box_top, geometry::box_width,
                                 geometry::box_height);
    std::size_t compared = 0;
    sf::Image watched_end;
    for (std::uint32_t frame = 0; frame < live_frames + 10 && !watched_replay()->over(); ++frame) {
        handle_events();
        screen_step();
        const std::uint32_t index = watched_replay()->frames_played() - 1;
        const auto live = live_frames_.find(index);
        if (live != live_frames_.end()) {
            std::string where;
            EXPECT_EQ(differing_pixels(live->second, drawn_frame(), {watch_bar}, where), 0)
                << "frame " << index << ":" << where;
            ++compared;
        }
        if (watched_replay()->over())
            watched_end = drawn_frame();
        window.display();
    }
    ASSERT_TRUE(watched_replay()->over());
    EXPECT_TRUE(watched_replay()->hit());
    EXPECT_EQ(watched_replay()->frames_played(), live_frames);
    EXPECT_EQ(watched_replay()->round().score, live_score);
    EXPECT_EQ(compared, live_frames_.size());
    EXPECT_GE(compared, live_frames / 50 / 2) << "most 50th frames showed no box";

    std::string where;
    EXPECT_EQ(differing_pixels(live_end_, watched_end, {watch_bar, box_inside}, where), 0)
        << "the hit, and the box's colour:" << where;
}

// A round started from the server's ticket begins at the ticket's seed
// whatever the game drew before: its file names that seed and no draws
// before it, as the server's replay answer does, and it re-plays.
TEST_F(WatchFrames, ARoundFromATicketIsKeptAtTheTicketsSeed) {
    const std::uint32_t seed = 2718281828u;
    TicketServer server(200, ticket_json("0123456789abcdef0123456789abcdef", std::to_string(seed)));
    game_rand.seed(99);
    game_rand.skip(500);
    restart();
    current_window = win::game;
    current_popup = popup::lose;
    event = sf::Event();
    event.type = sf::Event::TextEntered;
    event.text.unicode = 'p';
    overlay_event();
    ASSERT_EQ(current_popup, popup::ticket);
    {
        CapturedStdout quiet;
        run_frame(); // the ticket asked for under "Loading...", the round begun
    }
    ASSERT_EQ(round_seed, seed);
    play_live_round();
    ASSERT_FALSE(HasFatalFailure());

    std::vector<std::string> kept;
    for (const fs::directory_entry &entry : fs::directory_iterator(rounds_folder))
        kept.push_back(entry.path().string());
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream in(kept[0]);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text.find("skip"), std::string::npos) << text;
    WatchableRound file;
    std::string reason;
    ASSERT_TRUE(read_watchable_round(text, RoundSource::file, file, reason)) << reason;
    EXPECT_EQ(file.origin.seed, seed);
    EXPECT_EQ(file.origin.draws_before, 0u);
    EXPECT_EQ(file.score, score);
    EXPECT_TRUE(round_replays(file, reason)) << reason;
}

} // namespace

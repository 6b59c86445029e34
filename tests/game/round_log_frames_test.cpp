// Rounds played through the game's own frames in a real window, the arrow keys
// scripted and pauses opened and closed through the overlays (P, Escape, a
// focus loss, two presses in one frame, a pause asked for in the frame of the
// hit), leave a log that re-plays from the round's seed to its score, with the
// hit on its last frame; so do rounds started with Play or p from a server's
// ticket, from the log their submission carries. Needs an X display, as the
// window tests do.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "app.h"
#include "globals.h"
#include "greedy_steering.h"
#include "input.h"
#include "local_servers.h"
#include "replay.h"
#include "screens.h"
#include "test_window.h"
#include "ticket_server.h"

namespace {

enum class Pauses { p_and_escape, focus_and_double_presses, in_the_frame_of_the_hit };

class RoundLogFrames : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        input::script(&devices_);
        point_client_at(unused_port()); // the hit's question fails at once
        current_window = win::game;
    }
    void TearDown() override { input::script(nullptr); }

    // Whether the round has ended: a hit moves the overlays on from play or
    // pause (to the name entry or the game over, the server being out of reach).
    static bool round_over() {
        return current_popup != popup::none && current_popup != popup::pause;
    }

    // Plays the round in play until the hit, as a greedy player: a few
    // cookies, then straight at the nearest bad guy.
    void play_to_the_hit(Pauses pauses, std::uint32_t choices_seed) {
        choices_.seed(choices_seed);
        greedy_ = GreedySteering();
        frames_paused = 0;
        const int appetite = 2 + static_cast<int>(choices_() % 6);
        for (int frame = 0; frame < 20000 && !round_over(); ++frame) {
            const int direction = steer(appetite);
            hold(direction);
            pause_events(pauses, direction);
            const bool plays = !paused; // as the update will see it
            const bool pause_asked = current_popup == popup::pause;
            CapturedStdout quiet; // the failed question after the hit
            run_frame();
            if (plays)
                greedy_.note_frame();
            frames_paused += !plays;
            pause_in_the_hit_frame = plays && pause_asked && round_over();
        }
        ASSERT_TRUE(round_over()) << "no hit within 20,000 frames";
    }

    // Play on the menu: a frame of the menu with the left button held over it.
    void click_play() {
        current_window = win::menu;
        devices_.pointer = sf::Vector2i(360, 195);
        devices_.left_button = true;
        menu_step();
        devices_.left_button = false;
        devices_.pointer = sf::Vector2i(-1, -1);
    }
    static void type(sf::Uint32 code) {
        event = sf::Event();
        event.type = sf::Event::TextEntered;
        event.text.unicode = code;
        overlay_event();
    }

    input::Scripted devices_;
    int frames_paused = 0;
    bool pause_in_the_hit_frame = false;

  private:
    static void key(sf::Keyboard::Key code) {
        event = sf::Event();
        event.type = sf::Event::KeyPressed;
        event.key.code = code;
        overlay_event();
    }
    static void lose_focus() {
        event = sf::Event();
        event.type = sf::Event::LostFocus;
        overlay_event();
    }
    bool chance(unsigned percent) { return choices_() % 100 < percent; }

    // The events of a frame: pauses opened now and then and closed a few
    // frames later.
    void pause_events(Pauses pauses, int direction) {
        const bool open = current_popup == popup::pause;
        switch (pauses) {
        case Pauses::p_and_escape:
            if (chance(open ? 20 : 4))
                key(chance(50) ? sf::Keyboard::P : sf::Keyboard::Escape);
            break;
        case Pauses::focus_and_double_presses:
            if (open && chance(25)) {
                key(sf::Keyboard::P);
            } else if (!open && chance(3)) {
                lose_focus();
            } else if (chance(3)) { // open and closed again in one frame, or the reverse
                key(sf::Keyboard::P);
                key(sf::Keyboard::Escape);
            }
            break;
        case Pauses::in_the_frame_of_the_hit:
            if (open && chance(30))
                key(sf::Keyboard::Escape);
            else if (!open && (hit_coming(direction) || chance(2)))
                key(sf::Keyboard::P);
            break;
        }
    }

    // Whether this frame's update, steered `direction`, is the hit: played
    // on copies of the round and of the generator.
    static bool hit_coming(int direction) {
        if (paused)
            return false;
        Round round = current_round;
        GlibcRand generator = game_rand;
        return play_frame(round, static_cast<char>(direction), generator);
    }

    int steer(int appetite) {
        if (chance(5))
            return static_cast<int>(choices_() % 5);
        return greedy_.steer(appetite);
    }

    void hold(int direction) {
        const sf::Keyboard::Key keys[] = {sf::Keyboard::Up, sf::Keyboard::Down, sf::Keyboard::Right,
                                          sf::Keyboard::Left};
        devices_.keys.clear();
        if (direction != dir::none)
            devices_.keys.push_back(keys[direction]);
    }

    std::mt19937 choices_;
    GreedySteering greedy_;
};

TEST_F(RoundLogFrames, RoundsWithPausesReplayToTheirScore) {
    struct Case {
        std::uint32_t seed;
        Pauses pauses;
    };
    const Case cases[] = {
        {0, Pauses::p_and_escape},
        {4294967295u, Pauses::focus_and_double_presses},
        {2147483648u, Pauses::in_the_frame_of_the_hit},
        {1766012345u, Pauses::p_and_escape},
        {77, Pauses::focus_and_double_presses},
        {424242, Pauses::in_the_frame_of_the_hit},
    };
    std::uint32_t choices = 1;
    for (const Case &c : cases) {
        restart_from_seed(c.seed);
        ASSERT_EQ(round_seed, c.seed);
        play_to_the_hit(c.pauses, choices++);
        const std::optional<std::string> text = protocol::round_log_text(round_log);
        ASSERT_TRUE(text);
        protocol::RoundLog log;
        std::string reason;
        ASSERT_TRUE(protocol::read_round_log_text(*text, log, reason)) << reason;
        const ReplayOutcome outcome = replay_round(*round_seed, log, current_rules_version);
        EXPECT_EQ(outcome.ending, ReplayOutcome::hit_on_last_frame)
            << "seed " << c.seed << ": " << refusal_reason(outcome.ending);
        EXPECT_EQ(outcome.score, score) << "seed " << c.seed;
        EXPECT_EQ(outcome.frames_played, round_log.frames) << "seed " << c.seed;
        // The round had what it is meant to have.
        EXPECT_GT(frames_paused, 0) << "seed " << c.seed;
        if (c.pauses == Pauses::in_the_frame_of_the_hit) {
            EXPECT_TRUE(pause_in_the_hit_frame) << "seed " << c.seed;
        }
        std::cout << "seed " << c.seed << ": " << round_log.frames << " frames of play, "
                  << frames_paused << " paused, score " << score << "\n";
    }
}

// Rounds started from tickets, with Play and with p, played with pauses: the
// log their submission carries re-plays from the ticket's seed to the score
// submitted, with the hit on its last frame.
TEST_F(RoundLogFrames, RoundsStartedFromTicketsReplayFromTheirSubmissions) {
    struct Case {
        std::uint32_t seed;
        bool with_play; // else p after a game over
        Pauses pauses;
    };
    const Case cases[] = {
        {3141592653u, true, Pauses::p_and_escape},
        {12345, false, Pauses::focus_and_double_presses},
        {4294967295u, false, Pauses::in_the_frame_of_the_hit},
    };
    const std::string round = "feedc0de000000000000000000000000";
    std::uint32_t choices = 100;
    for (const Case &c : cases) {
        TicketServer server(200, ticket_json(round, std::to_string(c.seed)));
        if (c.with_play) {
            click_play();
        } else {
            current_popup = popup::lose;
            type('p');
        }
        ASSERT_EQ(current_popup, popup::ticket);
        run_frame(); // "Loading...", the ticket, the round placed from its seed
        ASSERT_EQ(round_seed, c.seed);
        play_to_the_hit(c.pauses, choices++);
        ASSERT_EQ(current_popup, popup::win) << "the server takes every score";
        {
            CapturedStdout quiet;
            type(13);
        }
        ASSERT_EQ(server.submissions().size(), 1u);
        const httplib::Request submitted = server.last("/games/glorbix/send_score.php");
        EXPECT_EQ(submitted.get_param_value("round"), round);
        protocol::RoundLog log;
        std::string reason;
        ASSERT_TRUE(protocol::read_round_log_text(submitted.get_param_value("log"), log, reason))
            << reason;
        const ReplayOutcome outcome = replay_round(c.seed, log, current_rules_version);
        EXPECT_EQ(outcome.ending, ReplayOutcome::hit_on_last_frame)
            << "seed " << c.seed << ": " << refusal_reason(outcome.ending);
        EXPECT_EQ(std::to_string(outcome.score), submitted.get_param_value("score"))
            << "seed " << c.seed;
        EXPECT_GT(frames_paused, 0) << "seed " << c.seed;
        std::cout << "seed " << c.seed << ": " << log.frames << " frames of play, " << frames_paused
                  << " paused, score " << outcome.score << "\n";
    }
}

// p in the game-over box, the server having been out of reach a moment ago
// (the question after the hit found nothing listening), starts a round at
// once, as before, from the generator as it stands: it has no seed to re-play
// from.
TEST_F(RoundLogFrames, ARoundStartedWithoutASeedHasNone) {
    restart_from_seed(5);
    play_to_the_hit(Pauses::p_and_escape, 99);
    ASSERT_TRUE(round_seed);
    // Enter ends the name entry, if the score was offered one; then p.
    for (sf::Uint32 code : {13u, static_cast<sf::Uint32>('p')}) {
        event = sf::Event();
        event.type = sf::Event::TextEntered;
        event.text.unicode = code;
        CapturedStdout quiet;
        overlay_event();
    }
    EXPECT_EQ(current_popup, popup::none);
    EXPECT_FALSE(round_seed);
    EXPECT_EQ(round_log.frames, 0u);
}

} // namespace

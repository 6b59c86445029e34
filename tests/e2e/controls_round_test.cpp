// Whole visits played through the game's own frames against the real
// glorbix-server binary, once with a scripted gamepad alone and once with the
// player's own keys alone (the arrow keys and P given away): Play on the menu,
// a round to the hit, a pause on the way, the name entry, the game-over box,
// the menu again and the Hall of Fame with the new score. Needs an X display.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "controls.h"
#include "globals.h"
#include "greedy_steering.h"
#include "input.h"
#include "local_servers.h"
#include "name_letters.h"
#include "outbox.h"
#include "screens.h"
#include "server_address.h"
#include "server_harness.h"
#include "settings.h"
#include "test_window.h"

namespace {

using K = sf::Keyboard;
using J = sf::Joystick;

const unsigned button_a = 0, button_b = 1, button_start = 7;

class ControlsRound : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        server.emplace(dir.file("scores.db"), dir.file("server.log"));
        server_settings = ServerSettings();
        ASSERT_TRUE(use_server_address("http://127.0.0.1:" + std::to_string(server->port())));
        server_settings.time_limit = std::chrono::seconds(10);
        outbox_path = dir.file("glorbix/outbox");
        input::script(&devices);
        settings = Settings();
        forget_pad_news();
        forget_menu_highlight();
        current_window = win::menu;
        current_popup = popup::none;
        scorevec.clear();
    }
    void TearDown() override {
        input::script(nullptr);
        settings = Settings();
        outbox_path.clear();
        forget_pad_news();
    }

    // A frame as the game runs it, its output on stdout kept quiet.
    void frame() {
        CapturedStdout quiet;
        run_frame();
    }

    static void key_event(K::Key key) {
        event = sf::Event();
        event.type = sf::Event::KeyPressed;
        event.key.code = key;
        handle_event();
    }
    static void text_event(sf::Uint32 code) {
        event = sf::Event();
        event.type = sf::Event::TextEntered;
        event.text.unicode = code;
        CapturedStdout quiet;
        handle_event();
    }
    // A key pressed, as the window has it: the key, then the character it
    // types, in the next frame.
    void key(K::Key key, sf::Uint32 character) {
        key_event(key);
        text_event(character);
        frame();
    }

    input::PadState &pad() {
        devices.pads.resize(1);
        devices.pads[0].connected = true;
        return devices.pads[0];
    }
    void pad_press(unsigned button) {
        pad().buttons[button] = true;
        frame();
        pad().buttons[button] = false;
        frame();
    }
    void pad_point(J::Axis axis, float position) {
        pad().axes[axis] = position;
        frame();
        pad().axes[axis] = 0;
        frame();
    }

    // Plays frames until the round has ended with the hit and the server was
    // asked, each direction given by `hold` and checked in the round's log.
    // `pause_once` runs once, some frames in.
    void play_to_the_hit(const std::function<void(int)> &hold,
                         const std::function<void()> &pause_once) {
        GreedySteering greedy;
        for (int frame_number = 0; frame_number < 20000; ++frame_number) {
            if (current_popup != popup::none)
                break;
            if (frame_number == 40)
                pause_once();
            const int direction = greedy.steer(3);
            hold(direction);
            const std::uint32_t frames_before = round_log.frames;
            frame();
            if (round_log.frames == frames_before)
                continue; // paused
            ASSERT_EQ(round_log.last_direction(), direction) << "frame " << frame_number;
            greedy.note_frame();
        }
        hold(dir::none);
        // The let-go seen in a frame of its own: a D-pad held in the hit's
        // frame and pressed again at once would otherwise look held throughout.
        frame();
        ASSERT_TRUE(current_popup == popup::win || current_popup == popup::lose)
            << "no hit within 20,000 frames";
        std::cout << round_log.frames << " frames of play, " << round_log.changes.size()
                  << " turns, score " << score << "\n";
    }

    // The server ranks no round that reaches it sooner after its ticket than
    // its frames take at 45 a second, and these rounds are played at full
    // speed: the ticket asked for at Play is made an hour old, as another
    // program writing to the server's database would.
    void age_the_rounds_ticket() {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("scores.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        const int status = sqlite3_exec(db, "UPDATE tickets SET issued_at = issued_at - 3600000",
                                        nullptr, nullptr, nullptr);
        EXPECT_EQ(status, SQLITE_OK) << sqlite3_errmsg(db);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }

    // Frames of the Hall of Fame until it has its list.
    void fetch_the_hall_of_fame() {
        for (int i = 0; i < 3 && scorevec.empty(); ++i)
            frame();
    }

    TempDir dir;
    std::optional<ChildServer> server;
    input::Scripted devices;
};

TEST_F(ControlsRound, AVisitPlayedWithAPadAlone) {
    pad();
    frame();
    game_rand.seed(2024);
    pad_point(J::PovY, 100); // the D-pad down lights Play
    ASSERT_TRUE(menubuttons[0].hovered);
    pad_press(button_a);
    ASSERT_EQ(current_window, win::game);

    // The D-pad along the axes it points on, the stick now and then.
    int frames = 0;
    const auto hold = [&](int direction) {
        input::PadState &state = pad();
        for (float &axis : state.axes)
            axis = 0;
        const bool stick = ++frames % 7 < 3;
        const float toward = direction == dir::up || direction == dir::left ? -100.f : 100.f;
        if (direction == dir::up || direction == dir::down)
            state.axes[stick ? J::Y : J::PovY] = toward;
        else if (direction == dir::left || direction == dir::right)
            state.axes[stick ? J::X : J::PovX] = toward * 0.7f;
    };
    // Start pauses; the pad unplugged keeps it paused... and plugged in and
    // Start again resume. A round that loses its pad in play pauses too.
    const auto pauses = [&] {
        pad_press(button_start);
        ASSERT_EQ(current_popup, popup::pause);
        pad_press(button_start);
        ASSERT_EQ(current_popup, popup::none);
        devices.pads.clear();
        frame();
        ASSERT_EQ(current_popup, popup::pause) << "the pad went away";
        const std::uint32_t frames_then = round_log.frames;
        frame();
        EXPECT_EQ(round_log.frames, frames_then);
        pad();
        pad_press(button_start);
        ASSERT_EQ(current_popup, popup::none);
    };
    play_to_the_hit(hold, pauses);
    ASSERT_EQ(current_popup, popup::win) << "the first score of an empty board earns a place";
    const int played = score;
    ASSERT_GE(played, 1);

    // "PAD 1": each letter by Up from the free place (or Down, round the
    // end, for the space and the digit), then Right.
    const std::string wanted = "PAD 1";
    for (char letter : wanted) {
        const bool from_the_end = letter == ' ' || letter == '1';
        char shown = first_name_letter(from_the_end ? -1 : 1);
        pad_point(J::PovY, from_the_end ? 100 : -100);
        while (shown != letter) {
            shown = next_name_letter(shown, from_the_end ? -1 : 1);
            pad_point(J::PovY, from_the_end ? 100 : -100);
        }
        pad_point(J::PovX, 100);
    }
    pad_point(J::PovY, -100); // one letter too many...
    pad_press(button_b);      // ...taken back
    ASSERT_EQ(name, wanted);
    age_the_rounds_ticket();
    pad_press(button_start);
    ASSERT_EQ(current_popup, popup::lose);
    EXPECT_EQ(score_fate, fate::saved);

    pad_press(button_b);
    ASSERT_EQ(current_window, win::menu);
    pad_point(J::Y, 100); // the stick down: from Play to Scores
    pad_press(button_a);
    ASSERT_EQ(current_window, win::highscores);
    fetch_the_hall_of_fame();
    ASSERT_EQ(scorevec.size(), 1u);
    EXPECT_EQ(scorevec[0].name, wanted);
    EXPECT_EQ(scorevec[0].amount, played);
    pad_press(button_b);
    EXPECT_EQ(current_window, win::menu);
}

// The keys of the four directions and pause given to W, S, A, D and Space:
// those steer and pause, the arrows and P do neither.
TEST_F(ControlsRound, AVisitPlayedWithRemappedKeysAlone) {
    const K::Key keys[action::count] = {K::W, K::S, K::D, K::A, K::Space};
    std::copy(keys, keys + action::count, settings.keys);
    frame();
    game_rand.seed(77);
    key(K::S, 's'); // lights Play
    key(K::Enter, '\r');
    ASSERT_EQ(current_window, win::game);

    // The player's key of each direction, with the arrow of the opposite one
    // held as well: were the arrows still the game's, they would steer.
    const K::Key arrows[] = {K::Up, K::Down, K::Right, K::Left};
    const auto hold = [&](int direction) {
        devices.keys.clear();
        if (direction == dir::none)
            return;
        devices.keys = {settings.keys[direction], arrows[direction ^ 1]};
    };
    const auto pauses = [&] {
        devices.keys.clear();
        key(K::P, 'p');
        ASSERT_EQ(current_popup, popup::none) << "P is no longer the pause key";
        key(K::Space, ' ');
        ASSERT_EQ(current_popup, popup::pause);
        const std::uint32_t frames_then = round_log.frames;
        frame();
        EXPECT_EQ(round_log.frames, frames_then);
        key(K::Space, ' ');
        ASSERT_EQ(current_popup, popup::none);
    };
    play_to_the_hit(hold, pauses);
    ASSERT_EQ(current_popup, popup::win);
    const int played = score;

    for (char letter : std::string("Keys"))
        text_event(static_cast<unsigned char>(letter));
    age_the_rounds_ticket();
    key(K::Enter, '\r');
    ASSERT_EQ(current_popup, popup::lose);
    EXPECT_EQ(score_fate, fate::saved);

    key(K::M, 'm');
    ASSERT_EQ(current_window, win::menu);
    key(K::S, 's'); // from Play, lit since, to Scores
    key(K::Enter, '\r');
    ASSERT_EQ(current_window, win::highscores);
    fetch_the_hall_of_fame();
    ASSERT_EQ(scorevec.size(), 1u);
    EXPECT_EQ(scorevec[0].name, "Keys");
    EXPECT_EQ(scorevec[0].amount, played);
    key(K::Escape, 27);
    EXPECT_EQ(current_window, win::menu);
}

} // namespace

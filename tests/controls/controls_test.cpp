// What the keys and the gamepads mean: directions, commands, the pads' news
// from frame to frame, steering in play, and the boxes and the name entry on
// a pad. Scripted devices; no window is opened.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "controls.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "name_letters.h"
#include "screens.h"
#include "settings.h"

namespace {

using K = sf::Keyboard;
using J = sf::Joystick;

struct PadDirectionCase {
    const char *name;
    std::vector<std::pair<J::Axis, float>> axes;
    int direction;
};

void PrintTo(const PadDirectionCase &c, std::ostream *out) {
    *out << c.name;
}

class PadDirection : public testing::TestWithParam<PadDirectionCase> {};

TEST_P(PadDirection, FromTheDPadOrTheStickPastTheDeadZone) {
    input::PadState pad;
    pad.connected = true;
    for (const auto &axis : GetParam().axes)
        pad.axes[axis.first] = axis.second;
    EXPECT_EQ(pad_direction(pad), GetParam().direction);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PadDirection,
    testing::Values(
        PadDirectionCase{"at_rest", {}, dir::none},
        PadDirectionCase{"dpad_up", {{J::PovY, -100}}, dir::up},
        PadDirectionCase{"dpad_down", {{J::PovY, 100}}, dir::down},
        PadDirectionCase{"dpad_left", {{J::PovX, -100}}, dir::left},
        PadDirectionCase{"dpad_right", {{J::PovX, 100}}, dir::right},
        PadDirectionCase{
            "dpad_diagonal_vertical_first", {{J::PovX, 100}, {J::PovY, -100}}, dir::up},
        PadDirectionCase{"dpad_over_stick", {{J::PovX, -100}, {J::X, 100}}, dir::left},
        PadDirectionCase{"stick_inside_dead_zone", {{J::X, 30}, {J::Y, -30}}, dir::none},
        PadDirectionCase{"stick_just_past_it", {{J::X, 31}}, dir::right},
        PadDirectionCase{"stick_up", {{J::Y, -80}}, dir::up},
        PadDirectionCase{"stick_mostly_left", {{J::X, -90}, {J::Y, 50}}, dir::left},
        PadDirectionCase{"stick_mostly_down", {{J::X, -50}, {J::Y, 90}}, dir::down},
        PadDirectionCase{
            "other_axes_do_not_steer", {{J::Z, 100}, {J::R, -100}, {J::U, 100}}, dir::none}),
    [](const testing::TestParamInfo<PadDirectionCase> &info) {
        return std::string(info.param.name);
    });

// The devices scripted, the settings and the pads' memory fresh.
class Controls : public testing::Test {
  protected:
    void SetUp() override {
        input::script(&devices);
        settings = Settings();
        forget_pad_news();
    }
    void TearDown() override {
        input::script(nullptr);
        settings = Settings();
        forget_pad_news();
    }

    input::PadState &pad(unsigned slot = 0) {
        if (devices.pads.size() <= slot)
            devices.pads.resize(slot + 1);
        devices.pads[slot].connected = true;
        return devices.pads[slot];
    }

    input::Scripted devices;
};

TEST_F(Controls, AButtonGivesItsCommandOnceWhenPressed) {
    input::PadState &first = pad();
    EXPECT_TRUE(read_pad_news().commands.empty());
    first.buttons[0] = true; // A
    EXPECT_EQ(read_pad_news().commands, std::vector<int>{command::confirm});
    EXPECT_TRUE(read_pad_news().commands.empty()) << "held, not pressed again";
    first.buttons[0] = false;
    EXPECT_TRUE(read_pad_news().commands.empty());
    first.buttons[0] = true;
    EXPECT_EQ(read_pad_news().commands, std::vector<int>{command::confirm});

    // The table: B, Select, Start; other buttons do nothing.
    first = input::PadState();
    first.connected = true;
    read_pad_news();
    for (unsigned button : {1u, 6u, 7u, 2u, 3u, 31u})
        first.buttons[button] = true;
    EXPECT_EQ(read_pad_news().commands,
              (std::vector<int>{command::back, command::options, command::pause}));
}

// Pointing a direction gives its command at once, then again after a quarter
// of a second (12 frames) and every 4 frames while it stays pointed.
TEST_F(Controls, ADirectionHeldRepeatsAfterAPause) {
    input::PadState &first = pad();
    first.axes[J::PovY] = 100;
    std::vector<int> frames_with_down;
    for (int frame = 0; frame < 25; ++frame) {
        const std::vector<int> commands = read_pad_news().commands;
        if (!commands.empty()) {
            EXPECT_EQ(commands, std::vector<int>{command::down});
            frames_with_down.push_back(frame);
        }
    }
    EXPECT_EQ(frames_with_down, (std::vector<int>{0, 12, 16, 20, 24}));
    // Another direction starts over at once; so does the same one after a rest.
    first.axes[J::PovY] = 0;
    first.axes[J::X] = -100;
    EXPECT_EQ(read_pad_news().commands, std::vector<int>{command::left});
    EXPECT_TRUE(read_pad_news().commands.empty());
    first.axes[J::X] = 0;
    read_pad_news();
    first.axes[J::X] = -100;
    EXPECT_EQ(read_pad_news().commands, std::vector<int>{command::left});
}

TEST_F(Controls, APadUnpluggedIsNewsOnceAndAPadPluggedInCountsAtOnce) {
    pad(0);
    input::PadState &second = pad(1);
    read_pad_news();
    second.connected = false;
    second.buttons[0] = true; // what an unplugged pad seems to hold counts for nothing
    PadNews news = read_pad_news();
    EXPECT_TRUE(news.unplugged);
    EXPECT_TRUE(news.commands.empty());
    EXPECT_FALSE(read_pad_news().unplugged);
    EXPECT_TRUE(pad_connected());
    // Plugged in again with A held: A counts as pressed.
    second.connected = true;
    news = read_pad_news();
    EXPECT_FALSE(news.unplugged);
    EXPECT_EQ(news.commands, std::vector<int>{command::confirm});
    devices.pads.clear();
    EXPECT_TRUE(read_pad_news().unplugged);
    EXPECT_FALSE(pad_connected());
}

struct KeyCommandCase {
    const char *name;
    bool remapped; // up W, down S, left A, right D, pause Space; or the defaults
    K::Key key;
    int which;
};

void PrintTo(const KeyCommandCase &c, std::ostream *out) {
    *out << c.name;
}

class KeyCommand : public Controls, public testing::WithParamInterface<KeyCommandCase> {};

TEST_P(KeyCommand, ByThePlayersKeysThenTheFixedOnes) {
    const KeyCommandCase &c = GetParam();
    if (c.remapped) {
        const K::Key keys[action::count] = {K::W, K::S, K::D, K::A, K::Space};
        std::copy(keys, keys + action::count, settings.keys);
    }
    EXPECT_EQ(key_command(c.key), c.which);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyCommand,
    testing::Values(KeyCommandCase{"arrow_up", false, K::Up, command::up},
                    KeyCommandCase{"arrow_left", false, K::Left, command::left},
                    KeyCommandCase{"p_pauses", false, K::P, command::pause},
                    KeyCommandCase{"enter", false, K::Enter, command::confirm},
                    KeyCommandCase{"escape", false, K::Escape, command::back},
                    KeyCommandCase{"backspace", false, K::Backspace, command::back},
                    KeyCommandCase{"o", false, K::O, command::options},
                    KeyCommandCase{"w_unbound", false, K::W, command::none},
                    KeyCommandCase{"remapped_w", true, K::W, command::up},
                    KeyCommandCase{"remapped_d", true, K::D, command::right},
                    KeyCommandCase{"remapped_space", true, K::Space, command::pause},
                    KeyCommandCase{"arrows_still_move", true, K::Down, command::down},
                    KeyCommandCase{"p_freed", true, K::P, command::none}),
    [](const testing::TestParamInfo<KeyCommandCase> &info) {
        return std::string(info.param.name);
    });

// Keys swapped between two actions mean their new actions, arrows included.
TEST_F(Controls, ASwappedArrowMeansItsNewAction) {
    give_key(settings, action::up, K::Down);
    EXPECT_EQ(key_command(K::Down), command::up);
    EXPECT_EQ(key_command(K::Up), command::down);
    devices.keys = {K::Up};
    EXPECT_TRUE(direction_held(dir::down));
    EXPECT_FALSE(direction_held(dir::up));
}

// ---- play ----

// The direction the round's log holds for `frame`.
int logged_direction(std::uint32_t frame) {
    int direction = protocol::log_direction_none;
    for (const protocol::DirectionChange &change : round_log.changes)
        if (change.frame <= frame)
            direction = change.direction;
    return direction;
}

class Steering : public Controls {
  protected:
    void SetUp() override {
        Controls::SetUp();
        static bool started = false;
        if (!started) {
            setup_game();
            started = true;
        }
        current_window = win::game;
        restart();
        cookies.clear(); // nothing to eat
    }
};

// A pad, or a key of the player's, gives the very direction the arrow keys
// would: it is what the round's log keeps.
TEST_F(Steering, APadOrARemappedKeySteersAndIsLogged) {
    input::PadState &first = pad();
    first.axes[J::Y] = -100; // the stick up
    gameplay_update();
    first.axes[J::Y] = 0;
    first.axes[J::PovX] = 100; // the D-pad right
    gameplay_update();
    first.axes[J::PovX] = 0;
    gameplay_update(); // nothing held: on it goes

    give_key(settings, action::left, K::J);
    devices.keys = {K::Left}; // no longer a key of the game's
    gameplay_update();
    devices.keys = {K::J};
    gameplay_update();
    devices.keys = {K::Right, K::Up}; // the keys still beat each other in order
    gameplay_update();
    const std::vector<int> expected = {dir::up,   dir::right, dir::none,
                                       dir::none, dir::left,  dir::up};
    ASSERT_EQ(round_log.frames, expected.size());
    for (std::size_t frame = 0; frame < expected.size(); ++frame)
        EXPECT_EQ(logged_direction(frame), expected[frame]) << frame;
    EXPECT_EQ(player.getX(), 360 + 3 + 3 + 3 - 3);
    EXPECT_EQ(player.getY(), 288 - 3 - 3);
}

TEST_F(Steering, APadAtRestOrUnpluggedDoesNotSteer) {
    input::PadState &first = pad();
    first.axes[J::X] = 25; // inside the dead zone
    EXPECT_FALSE(direction_held(dir::right));
    first.axes[J::X] = 100;
    first.connected = false;
    EXPECT_FALSE(direction_held(dir::right));
    first.connected = true;
    EXPECT_TRUE(direction_held(dir::right));
}

// ---- the boxes on a pad ----

class PadBoxes : public Steering {
  protected:
    void SetUp() override {
        Steering::SetUp();
        point_client_at(unused_port()); // a submission fails at once, and is not kept
        name.clear();
    }
};

TEST_F(PadBoxes, StartPausesAndResumesAndBLeadsToTheMenu) {
    overlay_command(command::back);
    EXPECT_EQ(current_popup, popup::none) << "B does nothing in play";
    overlay_command(command::confirm);
    EXPECT_EQ(current_popup, popup::none) << "nor does A";
    overlay_command(command::pause);
    EXPECT_EQ(current_popup, popup::pause);
    overlay_command(command::pause);
    EXPECT_EQ(current_popup, popup::none);
    overlay_command(command::pause);
    overlay_command(command::confirm);
    EXPECT_EQ(current_popup, popup::none) << "A resumes too";
    overlay_command(command::pause);
    overlay_command(command::back);
    EXPECT_EQ(current_window, win::menu);
    EXPECT_EQ(current_popup, popup::pause) << "the round waits, as after m";
}

TEST_F(PadBoxes, AfterAHitAPlaysAgainAndBLeadsToTheMenu) {
    score = 4;
    current_popup = popup::lose;
    overlay_command(command::pause);
    overlay_command(command::up);
    EXPECT_EQ(current_popup, popup::lose);
    overlay_command(command::confirm);
    // The next round, once its ticket has been asked for in the next frame.
    EXPECT_EQ(current_popup, popup::ticket);
    current_popup = popup::lose;
    overlay_command(command::back);
    EXPECT_EQ(current_window, win::menu);
    EXPECT_EQ(current_popup, popup::lose);
    // Nothing moves the box on while the server is asked.
    current_window = win::game;
    for (int state : {popup::die, popup::ticket}) {
        current_popup = state;
        for (int which : {command::confirm, command::back, command::pause, command::up})
            overlay_command(which);
        EXPECT_EQ(current_popup, state);
    }
}

TEST_F(PadBoxes, UnpluggingThePadPausesARoundInPlayOnly) {
    pause_the_round();
    EXPECT_EQ(current_popup, popup::pause);
    for (int state : {popup::die, popup::win, popup::lose}) {
        current_popup = state;
        pause_the_round();
        EXPECT_EQ(current_popup, state);
    }
    current_popup = popup::none;
    current_window = win::menu;
    pause_the_round();
    EXPECT_EQ(current_popup, popup::none);
}

// ---- the name entry on a pad ----

TEST(NameLetters, EveryPrintableCharacterComesOnceRoundTheCycle) {
    std::string seen(1, first_name_letter(1));
    for (char c = next_name_letter(seen[0], 1); c != seen[0]; c = next_name_letter(c, 1)) {
        ASSERT_LT(seen.size(), 200u) << "no way round";
        seen += c;
    }
    EXPECT_EQ(seen.substr(0, 38), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 a");
    EXPECT_EQ(seen.size(), 95u);
    EXPECT_EQ(std::set<char>(seen.begin(), seen.end()).size(), 95u);
    for (char c : seen)
        EXPECT_TRUE(c >= ' ' && c <= '~') << int(c);
    EXPECT_EQ(next_name_letter(seen.back(), 1), 'A');
    EXPECT_EQ(next_name_letter('A', -1), seen.back());
    EXPECT_EQ(first_name_letter(-1), seen.back());
    EXPECT_EQ(next_name_letter('A', 3), 'D');
    // A character the pad does not offer, typed on the keyboard.
    EXPECT_EQ(next_name_letter('\t', 1), 'A');
    EXPECT_EQ(next_name_letter('\t', -1), seen.back());
}

class PadNameEntry : public PadBoxes {
  protected:
    void SetUp() override {
        PadBoxes::SetUp();
        current_popup = popup::win;
    }
    static void press(std::initializer_list<int> commands) {
        for (int which : commands)
            overlay_command(which);
    }
    static void type(sf::Uint32 code) {
        event = sf::Event();
        event.type = sf::Event::TextEntered;
        event.text.unicode = code;
        overlay_event();
    }
};

TEST_F(PadNameEntry, UpAndDownChooseTheLetterAndRightOrAMoveOn) {
    using namespace command;
    press({up, up, up}); // A, B, C
    EXPECT_EQ(name, "C");
    press({right, down}); // a new place: down from A round to the last
    EXPECT_EQ(name, "C" + std::string(1, first_name_letter(-1)));
    press({down});
    EXPECT_EQ(name.size(), 2u);
    press({confirm, up, confirm, confirm, up, up});
    EXPECT_EQ(name.substr(2), "AB") << "A moves on once; a free place stays free";
    press({back});
    EXPECT_EQ(name.substr(2), "A") << "B deletes";
    press({up});
    EXPECT_EQ(name.substr(2), "AA") << "the cursor is on the free place after a delete";
    press({back, back, back, back, back});
    EXPECT_EQ(name, "");
    press({back, right});
    EXPECT_EQ(name, "") << "nothing to delete, nowhere to move";
}

TEST_F(PadNameEntry, ANameStopsAtTwentyCharactersAndTheLastIsChangedThen) {
    using namespace command;
    for (int i = 0; i < 20; ++i)
        press({up, right});
    EXPECT_EQ(name, std::string(20, 'A'));
    press({up, right, up});
    EXPECT_EQ(name, std::string(19, 'A') + "C") << "no place after the 20th";
    press({back, up});
    EXPECT_EQ(name, std::string(19, 'A') + "A");
}

// The keyboard and the pad share the name: typing puts the cursor on the
// free place after it.
TEST_F(PadNameEntry, TypedLettersAndThePadMix) {
    using namespace command;
    press({up, up}); // B, under the cursor
    type('x');
    press({up});
    EXPECT_EQ(name, "BxA");
    press({up});
    type(8); // Backspace
    press({down, down});
    EXPECT_EQ(name, "Bx" + std::string(1, next_name_letter(first_name_letter(-1), -1)));
}

TEST_F(PadNameEntry, StartSubmitsTheName) {
    using namespace command;
    press({up, right, up, up});
    CapturedStdout quiet; // the failed submission
    press({command::pause});
    EXPECT_EQ(current_popup, popup::lose);
    EXPECT_EQ(name, "AB");
    EXPECT_EQ(score_fate, fate::lost) << "submitted, to a server out of reach";
}

} // namespace

// The keys and the pads in a real window: the menu's highlight, Back on the
// keyboard and the pad, the Options screen, the boxes' hints and the name
// entry's cursor, and a pad unplugged during a round. Events go through the
// game's own dispatch (handle_event), the devices are scripted. Needs an X
// display, as the other window tests do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "app.h"
#include "box_texts.h"
#include "controls.h"
#include "drawn_texts.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "screens.h"
#include "server_address.h"
#include "settings.h"
#include "settings_file.h"
#include "test_window.h"

namespace {

using K = sf::Keyboard;
const sf::Color hovered_fill(34, 34, 34);
const sf::Color black(0, 0, 0);

// The box around `pixels`.
PixelBox extent(const std::vector<sf::Vector2i> &pixels) {
    PixelBox box;
    for (const sf::Vector2i &p : pixels) {
        if (box.empty)
            box = PixelBox{false, p.x, p.y, p.x, p.y};
        box.left = std::min(box.left, p.x);
        box.right = std::max(box.right, p.x);
        box.top = std::min(box.top, p.y);
        box.bottom = std::max(box.bottom, p.y);
    }
    return box;
}

class ControlsWindow : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        window.setSize(sf::Vector2u(720, 576));
        input::script(&devices);
        settings = Settings();
        forget_pad_news();
        current_window = win::menu;
        current_popup = popup::none;
        paused = false;
        point_at(-1, -1);
        forget_menu_highlight();
    }
    void TearDown() override {
        input::script(nullptr);
        settings = Settings();
        settings_path.clear();
        forget_pad_news();
    }

    void point_at(int x, int y, bool held = false) {
        devices.pointer = sf::Vector2i(x, y);
        devices.left_button = held;
    }

    // A key pressed, through the game's dispatch, as if the window had had it.
    static void press(K::Key key) {
        event = sf::Event();
        event.type = sf::Event::KeyPressed;
        event.key.code = key;
        handle_event();
        // The character the key types follows it, as in a real window.
        if (key >= K::A && key <= K::Z) {
            event = sf::Event();
            event.type = sf::Event::TextEntered;
            event.text.unicode = 'a' + (key - K::A);
            handle_event();
        }
    }
    static void type(const std::string &letters) {
        for (char c : letters) {
            event = sf::Event();
            event.type = sf::Event::TextEntered;
            event.text.unicode = static_cast<unsigned char>(c);
            handle_event();
        }
    }

    // One frame of the screen shown, with the pads read as the frame loop
    // reads them; returns what it drew.
    sf::Image frame() {
        handle_events();
        if (current_window == win::menu)
            menu_step();
        else if (current_window == win::options)
            options_step();
        else if (current_window == win::game) {
            gameplay_update();
            playfield_draw();
            overlay_step();
        } else
            secondary_screen_step();
        const sf::Image drawn = drawn_frame();
        window.display();
        return drawn;
    }

    input::PadState &pad() {
        devices.pads.resize(1);
        devices.pads[0].connected = true;
        return devices.pads[0];
    }
    // A pad button pressed for one frame and let go in the next.
    void pad_press(unsigned button) {
        pad().buttons[button] = true;
        frame();
        pad().buttons[button] = false;
        frame();
    }

    input::Scripted devices;
};

// The lit button of the keys is drawn exactly as the button under the mouse.
TEST_F(ControlsWindow, TheKeysLightAButtonAsTheMouseDoes) {
    for (int button = 0; button < 5; ++button) {
        point_at(360, 195 + 50 * button);
        const sf::Image hovered = frame();
        point_at(700, 500);
        frame();
        for (int step = 0; step <= button; ++step)
            press(K::Down);
        const sf::Image lit = frame();
        EXPECT_TRUE(differing_pixels(hovered, lit, sf::IntRect(0, 0, 720, 576)).empty())
            << menubuttons[button].label;
        EXPECT_TRUE(colour_near(lit.getPixel(288, 173 + 50 * button), hovered_fill));
        point_at(-1, -1);
        frame(); // the mouse again: no button lit
    }
}

// Whichever was used last lights the button: the keys, until the mouse moves
// or its button goes down.
TEST_F(ControlsWindow, TheHighlightFollowsWhateverWasUsedLast) {
    point_at(360, 195); // over Play
    frame();
    EXPECT_TRUE(menubuttons[0].hovered);
    press(K::Down);
    frame();
    EXPECT_FALSE(menubuttons[0].hovered) << "the pointer has not moved since";
    EXPECT_TRUE(menubuttons[1].hovered);
    point_at(360, 345); // the mouse moves onto Credits
    frame();
    EXPECT_TRUE(menubuttons[3].hovered);
    EXPECT_FALSE(menubuttons[1].hovered);
    press(K::Up); // from where the mouse left it
    frame();
    EXPECT_TRUE(menubuttons[2].hovered);
    press(K::Enter);
    EXPECT_EQ(current_window, win::help);
}

TEST_F(ControlsWindow, UpAndDownGoRoundTheColumnAndEnterPressesTheLitButton) {
    press(K::Up); // none lit: Up starts at the bottom
    frame();
    EXPECT_TRUE(menubuttons[4].hovered);
    press(K::Down); // round to the top
    frame();
    EXPECT_TRUE(menubuttons[0].hovered);
    point_client_at(unused_port());
    press(K::Enter);
    EXPECT_EQ(current_window, win::game);
    EXPECT_EQ(current_popup, popup::ticket) << "a round begins, once its ticket is asked for";

    // Each button from the menu: Down n times from none lit, then Enter.
    const int windows[] = {win::game, win::highscores, win::help, win::credits};
    for (int button = 0; button < 4; ++button) {
        current_window = win::menu;
        forget_menu_highlight();
        for (int step = 0; step <= button; ++step)
            press(K::Down);
        press(K::Enter);
        EXPECT_EQ(current_window, windows[button]) << menubuttons[button].label;
    }
    current_window = win::menu;
    press(K::Up); // from Credits to Help...
    press(K::Down);
    press(K::Down); // ...and to Quit
    press(K::Enter);
    EXPECT_FALSE(window.isOpen()) << "Quit";
}

// The player's own keys move the highlight too.
TEST_F(ControlsWindow, RemappedKeysAndThePadMoveTheHighlight) {
    give_key(settings, action::down, K::S);
    press(K::S);
    press(K::S);
    frame();
    EXPECT_TRUE(menubuttons[1].hovered);
    pad().axes[sf::Joystick::PovY] = -100; // the D-pad up
    frame();
    EXPECT_TRUE(menubuttons[0].hovered);
    pad().axes[sf::Joystick::PovY] = 0;
    frame();
    pad_press(0); // A
    EXPECT_EQ(current_window, win::game);
}

TEST_F(ControlsWindow, EscapeBackspaceAndBLeadBackFromTheOtherScreens) {
    point_client_at(unused_port());
    scorevec = {{"Ann", 1}};
    for (int screen : {win::highscores, win::help, win::credits}) {
        current_window = screen;
        press(K::Escape);
        EXPECT_EQ(current_window, win::menu) << screen;
        current_window = screen;
        press(K::Backspace);
        EXPECT_EQ(current_window, win::menu) << screen;
        current_window = screen;
        pad_press(1); // B
        EXPECT_EQ(current_window, win::menu) << screen;
        current_window = screen;
        for (K::Key other : {K::Enter, K::Up, K::P, K::Space})
            press(other);
        EXPECT_EQ(current_window, screen) << "no other key leads back";
    }
}

// Help names the player's keys once they are not the arrow keys and P.
TEST_F(ControlsWindow, HelpNamesThePlayersKeys) {
    const K::Key keys[action::count] = {K::W, K::S, K::D, K::A, K::Space};
    std::copy(keys, keys + action::count, settings.keys);
    current_window = win::help;
    const sf::String expected = "Movement: W up, S down, A left, D right\nSpace to pause\n\n"
                                "Eat the colored circles to get points\nEach color affects you "
                                "differently";
    const sf::FloatRect bounds = text_bounds(expected, 20);
    const ExpectedText body{
        expected, 20, {360 - (bounds.left + bounds.width / 2), 100}, sf::Color::White};
    const TextLayers layers = draw_with_and_without_texts([this] { return frame(); });
    EXPECT_TRUE(differing_pixels(layers.frame, with_texts(layers.under_texts, {body}),
                                 sf::IntRect(0, 90, 720, 390))
                    .empty());
}

// ---- the Options ----

class OptionsScreen : public ControlsWindow {
  protected:
    void SetUp() override {
        ControlsWindow::SetUp();
        char pattern[] = "/tmp/glorbix-options-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        settings_path = home_ + "/glorbix/settings.ini";
        server_settings = ServerSettings();
        unsetenv("GLORBIX_SERVER");
        unsetenv("GLORBIX_CA_FILE");
    }
    void TearDown() override {
        std::filesystem::remove_all(home_);
        server_settings = ServerSettings();
        unsetenv("GLORBIX_SERVER");
        ControlsWindow::TearDown();
    }

    // The row whose line is lit: -1 for none, -2 for more than one.
    int lit_row() {
        const sf::Image shown = frame();
        int lit = -1;
        for (int row = 0; row < 10; ++row)
            if (colour_near(shown.getPixel(125, 85 + 34 * row + 15), hovered_fill))
                lit = lit == -1 ? row : -2;
        return lit;
    }

    std::string saved_text() const {
        std::ifstream file(settings_path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string home_;
};

TEST_F(OptionsScreen, OOrSelectOpensItAndTheRowsAreChosenInTurn) {
    press(K::O);
    ASSERT_EQ(current_window, win::options);
    EXPECT_EQ(lit_row(), 0);
    press(K::Down);
    press(K::Down);
    EXPECT_EQ(lit_row(), 2);
    press(K::Up);
    press(K::Up);
    press(K::Up); // round to the last
    EXPECT_EQ(lit_row(), 9);
    press(K::Escape);
    EXPECT_EQ(current_window, win::menu);
    EXPECT_FALSE(std::filesystem::exists(settings_path)) << "nothing changed, nothing written";

    pad_press(6); // Select
    ASSERT_EQ(current_window, win::options);
    pad().axes[sf::Joystick::Y] = 100; // the stick down
    frame();
    pad().axes[sf::Joystick::Y] = 0;
    EXPECT_EQ(lit_row(), 1);
    point_at(200, 85 + 34 * 4 + 10); // the mouse over the Pause key's row
    EXPECT_EQ(lit_row(), 4);
    pad_press(1); // B
    EXPECT_EQ(current_window, win::menu);
}

// The new key, pressed; a key of another action swaps with it; the keys that
// keep their own jobs are refused; Escape keeps the old key. Kept on leaving.
TEST_F(OptionsScreen, AKeyIsChosenByPressingIt) {
    press(K::O);
    press(K::Enter); // the Up key's row
    press(K::W);
    EXPECT_EQ(settings.keys[action::up], K::W);
    press(K::Down);
    press(K::Enter); // the Down key's row
    press(K::Left);  // the Left key's: Left takes Down's key
    EXPECT_EQ(settings.keys[action::down], K::Left);
    EXPECT_EQ(settings.keys[action::left], K::Down);
    press(K::Down); // the Down arrow is the Left key now, which moves no row...
    EXPECT_EQ(lit_row(), 1);
    press(K::Left); // ...and the Left arrow is the Down key
    EXPECT_EQ(lit_row(), 2);
    press(K::Enter);
    for (K::Key refused : {K::Enter, K::O, K::M, K::Backspace})
        press(refused);
    EXPECT_EQ(settings.keys[action::left], K::Down) << "still waiting for a key";
    press(K::Escape); // keeps Down
    EXPECT_EQ(settings.keys[action::left], K::Down);
    press(K::Escape); // leaves, keeping the settings
    EXPECT_EQ(current_window, win::menu);
    EXPECT_EQ(saved_text(), settings_text(settings));

    // Loaded again, the keys are the player's.
    settings = Settings();
    load_settings();
    EXPECT_EQ(settings.keys[action::up], K::W);
    EXPECT_EQ(settings.keys[action::down], K::Left);
    EXPECT_EQ(settings.keys[action::left], K::Down);
}

TEST_F(OptionsScreen, SwitchesAndTheVolumeTurnWithLeftRightAndTheMouse) {
    press(K::O);
    for (int i = 0; i < 5; ++i)
        press(K::Down); // Cookie symbols
    press(K::Enter);
    EXPECT_TRUE(settings.cookie_symbols);
    press(K::Left);
    EXPECT_FALSE(settings.cookie_symbols);
    press(K::Down); // Volume: 60 in steps of 5, from 0 to 100
    press(K::Right);
    EXPECT_EQ(settings.volume, 65);
    for (int i = 0; i < 30; ++i)
        press(K::Left);
    EXPECT_EQ(settings.volume, 0);
    for (int i = 0; i < 30; ++i)
        press(K::Right);
    EXPECT_EQ(settings.volume, 100);

    // A click acts once, however long the button stays down.
    const int fullscreen_row = 7, volume_row = 6;
    point_at(200, 85 + 34 * fullscreen_row + 10, true);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_TRUE(settings.fullscreen);
    point_at(340, 85 + 34 * volume_row + 10, false);
    frame();
    point_at(340, 85 + 34 * volume_row + 10, true); // the left half of the value
    frame();
    EXPECT_EQ(settings.volume, 95);
    point_at(60, 541, false); // Back, clicked
    frame();
    point_at(60, 541, true);
    frame();
    EXPECT_EQ(current_window, win::menu);
    EXPECT_NE(saved_text().find("volume = 95\n"), std::string::npos);
    EXPECT_NE(saved_text().find("fullscreen = on\n"), std::string::npos);
}

// Closing the window with the Options open keeps what was changed there.
TEST_F(OptionsScreen, ClosingTheWindowThereKeepsTheChanges) {
    press(K::O);
    press(K::Enter);
    press(K::I); // the Up key
    event = sf::Event();
    event.type = sf::Event::Closed;
    handle_event();
    EXPECT_FALSE(window.isOpen());
    EXPECT_NE(saved_text().find("key_up = I\n"), std::string::npos);
}

// The server's address is typed; one the game cannot use is refused with a
// word on screen, and typing goes on.
TEST_F(OptionsScreen, TheServerIsTypedAndUsedAtOnce) {
    press(K::O);
    for (int i = 0; i < 8; ++i)
        press(K::Down);
    press(K::Enter);
    type("\rmy server");
    const sf::Image refused_before = frame();
    press(K::Enter);
    const sf::Image refused = frame();
    EXPECT_EQ(settings.server, "") << "not an address";
    EXPECT_FALSE(differing_pixels(refused_before, refused, sf::IntRect(0, 425, 720, 30)).empty())
        << "a word about it";
    for (int i = 0; i < 9; ++i)
        press(K::Backspace);
    type("https://scores.example.org:8443");
    press(K::Enter);
    EXPECT_EQ(settings.server, "https://scores.example.org:8443");
    EXPECT_EQ(server_settings.host, "scores.example.org") << "in use at once";
    EXPECT_TRUE(server_settings.https);

    // A long one shows its end, cut at the row's end; so does one being typed.
    const std::string long_host = "http://" + std::string(300, 'a') + ".example.org";
    press(K::Enter);
    type(long_host.substr(8));
    const sf::IntRect past_the_row(604, 85 + 34 * 8, 116, 30); // right of the outline
    EXPECT_TRUE(lit_box(frame(), past_the_row).empty);
    press(K::Escape);
    settings.server = long_host;
    EXPECT_TRUE(lit_box(frame(), past_the_row).empty);
    settings.server = "https://scores.example.org:8443";

    // With GLORBIX_SERVER set the setting is kept, and the environment's
    // server stays in use.
    setenv("GLORBIX_SERVER", "http://127.0.0.1:9", 1);
    press(K::Enter);
    for (int i = 0; i < 40; ++i)
        press(K::Backspace);
    type("http://other.example.org");
    press(K::Enter);
    EXPECT_EQ(settings.server, "http://other.example.org");
    EXPECT_EQ(server_settings.host, "scores.example.org");

    // A certificate file that is not one is refused; an empty one means none.
    press(K::Down);
    press(K::Enter);
    type("/nonexistent/ca.pem");
    press(K::Enter);
    EXPECT_EQ(settings.ca_file, "");
    press(K::Escape); // keeps what was there
    press(K::Escape); // leaves
    EXPECT_EQ(current_window, win::menu);
    EXPECT_NE(saved_text().find("server = http://other.example.org\n"), std::string::npos);
}

// Typing an address takes every key: m and p are letters there, not the
// boxes' commands, and P does not pause.
TEST_F(OptionsScreen, LettersTypedThereAreOnlyLetters) {
    current_popup = popup::lose; // a round was lost before
    press(K::O);
    for (int i = 0; i < 8; ++i)
        press(K::Down);
    press(K::Enter);
    type("http://mp.example.org");
    press(K::P);
    press(K::M);
    EXPECT_EQ(current_window, win::options);
    EXPECT_EQ(current_popup, popup::lose);
    press(K::Enter); // "http://mp.example.orgpm": still an address
    EXPECT_EQ(settings.server, "http://mp.example.orgpm");
}

// ---- the boxes ----

class PadBoxesDrawn : public ControlsWindow {
  protected:
    void SetUp() override {
        ControlsWindow::SetUp();
        current_window = win::game;
        restart();
        cookies.clear();
        badguys.clear();
        popup_color = 0;
    }
};

TEST_F(PadBoxesDrawn, TheHintsNameThePlayersPauseKeyAndThePadsButtons) {
    struct Case {
        int state;
        K::Key pause_key;
        bool pad;
        const char *hints;
    };
    const Case cases[] = {
        {popup::pause, K::P, false, "Press P to resume\nPress M to go the menu"},
        {popup::pause, K::Space, false, "Press Space to resume\nPress M to go the menu"},
        {popup::pause, K::P, true, "Press P or Start to resume\nPress M or B to go the menu"},
        {popup::lose, K::Space, false, "Press P to play again\nPress M to go the menu"},
        {popup::lose, K::P, true, "Press P or A to play again\nPress M or B to go the menu"},
    };
    for (const Case &c : cases) {
        settings.keys[action::pause] = c.pause_key;
        devices.pads.clear();
        if (c.pad)
            pad();
        current_popup = c.state;
        const std::vector<ExpectedText> title =
            c.state == popup::pause ? shadowed("Paused", 40, geometry::box_top + 50)
                                    : shadowed("You got hit!", 40, geometry::box_top + 40);
        EXPECT_EQ(describe_faults(box_text_faults(joined(title, shadowed_at_bottom(c.hints, 20)))),
                  "none")
            << c.hints;
    }
}

// With a pad plugged in the name entry shows where the cursor is, and how to
// use it; without one it looks as it always did.
TEST_F(PadBoxesDrawn, TheNameEntryShowsThePadsCursorWhileAPadIsPluggedIn) {
    current_popup = popup::win;
    name = "ANN";
    const float name_top = geometry::box_top + 100;
    EXPECT_EQ(describe_faults(box_text_faults(name_entry_texts("You got a high score!", "ANN"))),
              "none");
    const sf::Image without_pad = box_frame();

    pad();
    const std::vector<ExpectedText> texts =
        joined(joined(name_entry_texts("You got a high score!", "ANN"),
                      shadowed("Up, Down: letter    A, Right: next", 14, name_top + 30)),
               shadowed("B: delete    Start: submit", 14, name_top + 48));
    EXPECT_EQ(describe_faults(box_text_faults(texts)), "none");

    // The cursor: a line below the name, on the free place after it, then
    // under its last letter once Up has put one there; the texts left out.
    const sf::IntRect under_name(geometry::box_left, name_top + 17, geometry::box_width, 4);
    devices.pads.clear();
    const sf::Image plain = draw_with_and_without_texts(box_frame).under_texts;
    const auto cursor = [&] {
        return extent(differing_pixels(plain, draw_with_and_without_texts(box_frame).under_texts,
                                       under_name));
    };
    // No pad: under the name the box's own fill, as ever.
    const sf::Color fill(102 * 187 / 255, 255 * 187 / 255, 102 * 187 / 255);
    for (int x = under_name.left; x < under_name.left + under_name.width; ++x)
        for (int y = under_name.top; y < under_name.top + under_name.height; ++y)
            ASSERT_TRUE(colour_near(plain.getPixel(x, y), fill)) << x << ", " << y;
    pad();
    const PixelBox after_name = cursor();
    ASSERT_FALSE(after_name.empty) << "no cursor drawn";
    const PixelBox name_glyphs = extent(differing_pixels(
        without_pad, plain, sf::IntRect(geometry::box_left, name_top, geometry::box_width, 17)));
    ASSERT_FALSE(name_glyphs.empty);
    EXPECT_GE(after_name.left, name_glyphs.right - 1);
    EXPECT_LE(after_name.left, name_glyphs.right + 3);
    overlay_command(command::up); // "ANNA", the cursor on the new A
    EXPECT_EQ(name, "ANNA");
    const PixelBox on_letter = cursor();
    ASSERT_FALSE(on_letter.empty);
    EXPECT_LT(on_letter.left, after_name.left) << "the name grew round the centre";
    EXPECT_GT(on_letter.right - on_letter.left, 4) << "as wide as the A";
}

// A round in play pauses in the frame its pad goes away; a game over does not
// change.
TEST_F(ControlsWindow, APadUnpluggedPausesTheRound) {
    pad();
    current_window = win::game;
    restart();
    cookies.clear();
    frame();
    ASSERT_EQ(current_popup, popup::none);
    devices.pads.clear();
    frame();
    EXPECT_EQ(current_popup, popup::pause);
    EXPECT_TRUE(paused);
    pad();
    frame();
    pad_press(7); // Start resumes
    EXPECT_EQ(current_popup, popup::none);
    current_popup = popup::lose;
    devices.pads.clear();
    frame();
    EXPECT_EQ(current_popup, popup::lose);
}

} // namespace

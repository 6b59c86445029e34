// The watching screen's controls in a real window: Space pauses, Right held
// plays four frames of play a frame, m leaves once a box shows, Escape and the
// Back button leave at any time (to the Hall of Fame as it was, or out of the
// game for a file), and a round that cannot be shown says so.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app.h"
#include "controls.h"
#include "cookie_look.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "name_rule.h"
#include "screens.h"
#include "scripted_player.h"
#include "settings.h"
#include "test_window.h"

namespace {

using geometry::box_height;
using geometry::box_left;
using geometry::box_outline;
using geometry::box_top;
using geometry::box_width;

// The outline colours of the box's four schemes, seen over black (alpha 187).
sf::Color ring_over_black(int scheme) {
    const sf::Color outlines[] = {{51, 170, 51}, {170, 51, 51}, {51, 51, 170}, {170, 170, 51}};
    const sf::Color c = outlines[scheme];
    return sf::Color(c.r * 187 / 255, c.g * 187 / 255, c.b * 187 / 255);
}

// The part of the box's outline that shows the colour of `scheme` (some of
// it may lie over the playfield's circles).
double ring_share(const sf::Image &image, int scheme) {
    int total = 0, matching = 0;
    for (int y = box_top - box_outline; y < box_top + box_height + box_outline; ++y)
        for (int x = box_left - box_outline; x < box_left + box_width + box_outline; ++x) {
            const bool inside = x >= box_left && x < box_left + box_width && y >= box_top &&
                                y < box_top + box_height;
            if (inside)
                continue;
            ++total;
            matching += colour_near(image.getPixel(x, y), ring_over_black(scheme));
        }
    return static_cast<double>(matching) / total;
}

bool same_pixels(const sf::Image &one, const sf::Image &other) {
    return one.getSize() == other.getSize() &&
           std::memcmp(one.getPixelsPtr(), other.getPixelsPtr(),
                       4 * one.getSize().x * one.getSize().y) == 0;
}

WatchableRound scripted_round() {
    PlayStyle style;
    style.appetite = 6;
    const PlayedRound played = play_scripted_round(77, style, 5);
    WatchableRound round;
    round.name = "Cid";
    round.score = played.score;
    round.origin = RoundOrigin{played.seed, 0};
    round.log = played.log;
    return round;
}

class WatchScreen : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        input::script(&devices_);
        round_ = scripted_round();
        ASSERT_GT(round_.log.frames, 100u);
    }
    void TearDown() override {
        input::script(nullptr);
        settings = Settings();
        current_window = win::menu;
    }

    // One frame as the frame loop runs it; returns what it drew.
    sf::Image frame() {
        handle_events();
        screen_step();
        const sf::Image drawn = drawn_frame();
        window.display();
        return drawn;
    }

    // A key pressed and a character typed, as the frame loop hands them on.
    static void press(sf::Keyboard::Key code) {
        event = sf::Event();
        event.type = sf::Event::KeyPressed;
        event.key.code = code;
        handle_event();
    }
    static void type(sf::Uint32 code) {
        event = sf::Event();
        event.type = sf::Event::TextEntered;
        event.text.unicode = code;
        handle_event();
    }

    static std::uint32_t played() { return watched_replay()->frames_played(); }

    input::Scripted devices_;
    WatchableRound round_;
};

TEST_F(WatchScreen, SpacePausesRightPlaysFourFramesAFrameAndTheEndShowsTheBox) {
    start_watching(round_, WatchExit::hall_of_fame);
    ASSERT_EQ(current_window, win::watch);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(played(), 3u);
    type('m'); // no box shows yet
    EXPECT_EQ(current_window, win::watch);

    press(sf::Keyboard::Space);
    sf::Image paused_frame;
    for (int i = 0; i < 3; ++i)
        paused_frame = frame();
    EXPECT_EQ(played(), 3u) << "paused";
    EXPECT_GT(ring_share(paused_frame, watched_replay()->colour()), 0.9) << "the pause box";
    press(sf::Keyboard::Space);
    EXPECT_LT(ring_share(frame(), watched_replay()->colour()), 0.1) << "no box";
    EXPECT_EQ(played(), 4u);

    devices_.keys = {sf::Keyboard::Right};
    frame();
    EXPECT_EQ(played(), 8u);
    sf::Image last;
    for (std::uint32_t i = 0; i < round_.log.frames && !watched_replay()->over(); ++i) {
        const std::uint32_t before = played();
        last = frame();
        EXPECT_EQ(played() - before, std::min(4u, round_.log.frames - before));
    }
    ASSERT_TRUE(watched_replay()->over());
    EXPECT_TRUE(watched_replay()->hit());
    EXPECT_EQ(played(), round_.log.frames) << "it stops at the hit";
    EXPECT_EQ(watched_replay()->round().score, round_.score);
    EXPECT_GT(ring_share(last, watched_replay()->colour()), 0.9) << "the box at the end";

    press(sf::Keyboard::Space); // nothing left to pause
    frame();
    type('m');
    EXPECT_EQ(current_window, win::highscores);
}

// A server with a board of three, counting the lists it sends.
class BoardServer {
  public:
    BoardServer()
        : server_([this](httplib::Server &routes) {
              routes.Get("/games/glorbix/get_scores.php",
                         [this](const httplib::Request &, httplib::Response &response) {
                             ++fetches_;
                             response.set_content(
                                 R"({"scores":[{"name":"Ann","score":"120"},)"
                                 R"({"name":"Bob","score":"95"},{"name":"Cid","score":"77"}]})",
                                 "application/json");
                         });
          }) {
        point_client_at(server_.port());
    }
    int fetches() const { return fetches_; }

  private:
    std::atomic<int> fetches_{0};
    LocalHttpServer server_;
};

TEST_F(WatchScreen, EscapeAndBackReturnToTheHallOfFameAsItWas) {
    BoardServer server;
    current_window = win::highscores;
    scorevec.clear();
    forget_hall_of_fame_fetch();
    CapturedStdout quiet;
    frame(); // "Loading..." and the fetch
    const sf::Image board = frame();
    ASSERT_EQ(server.fetches(), 1);
    ASSERT_EQ(scorevec.size(), 3u);

    start_watching(round_, WatchExit::hall_of_fame);
    frame();
    press(sf::Keyboard::Escape);
    EXPECT_EQ(current_window, win::highscores);
    EXPECT_TRUE(same_pixels(frame(), board)) << "the same rows";
    EXPECT_EQ(server.fetches(), 1) << "no second fetch";

    // The Back button at the right end of the status bar: the frame of the
    // click draws it lit, the next the board, as it was.
    start_watching(round_, WatchExit::hall_of_fame);
    frame();
    devices_.pointer = sf::Vector2i(695, 7);
    devices_.left_button = true;
    const sf::Image clicked = frame();
    EXPECT_EQ(clicked.getPixel(673, 7), sf::Color(34, 34, 34)) << "the button, lit";
    EXPECT_EQ(clicked.getPixel(670, 7), sf::Color::White) << "its outline";
    EXPECT_EQ(current_window, win::highscores);
    devices_.pointer = sf::Vector2i(-1, -1);
    devices_.left_button = false;
    EXPECT_TRUE(same_pixels(frame(), board)) << "the same rows";
    EXPECT_EQ(server.fetches(), 1) << "no second fetch";
}

// With the cookie symbols on, the samples at the right end of the status bar
// show as in play: the Back button moves left of them, and a long name is cut
// short before the button.
TEST_F(WatchScreen, TheCookieSamplesStayInSightAndALongNameFitsBeforeTheBackButton) {
    settings.cookie_symbols = true;
    round_.name = std::string(protocol::max_name_length, 'W');
    start_watching(round_, WatchExit::hall_of_fame);
    const sf::Image watched = frame();
    playfield_draw(watched_replay()->round());
    const sf::Image live = drawn_frame();
    window.display();
    const int samples = cookie_samples_left(), button_left = samples - 6 - 50;
    for (int y = 0; y < geometry::status_bar_height; ++y)
        for (int x = samples; x < 720; ++x)
            ASSERT_EQ(watched.getPixel(x, y), live.getPixel(x, y)) << "the samples at " << x;
    EXPECT_EQ(watched.getPixel(button_left, 7), sf::Color::White) << "the button's outline";
    const PixelBox line =
        lit_box(watched, sf::IntRect(watch_bar_left, 0, button_left - watch_bar_left,
                                     geometry::status_bar_height));
    ASSERT_FALSE(line.empty);
    EXPECT_LT(line.right, button_left - 3) << "the line ends before the button";

    devices_.pointer = sf::Vector2i(button_left + 25, 7);
    devices_.left_button = true;
    frame();
    EXPECT_EQ(current_window, win::highscores);
}

// The player's pause key and a pad do what Space and Escape do; Backspace
// leaves too.
TEST_F(WatchScreen, ThePauseKeyAndAPadPauseAndLeave) {
    start_watching(round_, WatchExit::hall_of_fame);
    frame();
    press(sf::Keyboard::P);
    frame();
    frame();
    EXPECT_EQ(played(), 1u) << "P pauses";
    press(sf::Keyboard::P);
    frame();
    EXPECT_EQ(played(), 2u);

    forget_pad_news();
    devices_.pads.resize(1);
    devices_.pads[0].connected = true;
    devices_.pads[0].buttons[7] = true; // Start
    frame();
    devices_.pads[0].buttons[7] = false;
    frame();
    EXPECT_EQ(played(), 2u) << "Start pauses";
    devices_.pads[0].axes[sf::Joystick::PovX] = 100; // the D-pad's right
    devices_.pads[0].buttons[0] = true;              // A goes on
    frame();
    devices_.pads[0].buttons[0] = false;
    frame();
    EXPECT_EQ(played(), 2u + 2 * 4u) << "A goes on, and the pad's right hurries: two frames";
    devices_.pads[0].axes[sf::Joystick::PovX] = 0;
    devices_.pads[0].buttons[1] = true; // B
    frame();
    EXPECT_EQ(current_window, win::highscores);
    devices_.pads.clear();

    start_watching(round_, WatchExit::hall_of_fame);
    press(sf::Keyboard::BackSpace);
    EXPECT_EQ(current_window, win::highscores);
}

TEST_F(WatchScreen, LeavingTheWatchOfAFileEndsTheGame) {
    start_watching(round_, WatchExit::quit);
    frame();
    press(sf::Keyboard::Escape);
    EXPECT_FALSE(window.isOpen());
}

TEST_F(WatchScreen, ARoundThatCannotBeShownSaysSo) {
    start_watching_nothing("Dee", WatchExit::hall_of_fame);
    EXPECT_EQ(watched_replay(), nullptr);
    const sf::Image shown = frame();
    EXPECT_GT(ring_share(shown, 1), 0.99) << "the red box on black";
    const PixelBox line = lit_box(
        shown, sf::IntRect(watch_bar_left, 0, 660 - watch_bar_left, geometry::status_bar_height));
    EXPECT_FALSE(line.empty) << "Watching Dee";
    EXPECT_TRUE(lit_box(shown, sf::IntRect(0, 0, watch_bar_left, box_top - box_outline)).empty)
        << "no status bar of a round";
    const PixelBox message =
        lit_box(shown, sf::IntRect(box_left, box_top, box_width, box_height / 2 + 20));
    EXPECT_FALSE(message.empty) << "the line in the box";
    press(sf::Keyboard::Space);
    type('m');
    EXPECT_EQ(current_window, win::highscores);
}

// A board of a verified entry and two others, and the rounds of verified
// entries: `good` answers with the round, any other id with 404, or with the
// round claiming a point more when it is `forged`.
class ReplayServer {
  public:
    ReplayServer(const WatchableRound &round, bool verified)
        : server_([this, round, verified](httplib::Server &routes) {
              const std::string flag = verified ? "true" : "false";
              const std::string board =
                  R"({"scores":[{"id":"aa11","name":"Ann","score":")" +
                  std::to_string(round.score) + R"(","verified":)" + flag +
                  R"(},{"id":"bb22","name":"Bob","score":"3","verified":false},)"
                  R"({"name":"Cid","score":"2"}]})";
              routes.Get("/games/glorbix/get_scores.php",
                         [this, board](const httplib::Request &, httplib::Response &response) {
                             ++board_fetches_;
                             response.set_content(board, "application/json");
                         });
              routes.Get("/games/glorbix/replay.php", [this, round](const httplib::Request &request,
                                                                    httplib::Response &response) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  asked_.push_back(request.get_param_value("id"));
                  WatchableRound answered = round;
                  answered.score += forged_;
                  std::string text;
                  watchable_round_text(answered, text);
                  if (!good_.empty() && request.get_param_value("id") == good_)
                      response.set_content(text, "application/json");
                  else
                      response.status = 404;
              });
          }) {
        point_client_at(server_.port());
    }
    void answer_for(const std::string &id, int forged = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        good_ = id;
        forged_ = forged;
    }
    int board_fetches() const { return board_fetches_; }
    std::vector<std::string> asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

  private:
    std::atomic<int> board_fetches_{0};
    std::mutex mutex_;
    std::string good_;
    int forged_ = 0;
    std::vector<std::string> asked_;
    LocalHttpServer server_;
};

class HallOfFameRounds : public WatchScreen {
  protected:
    // The Hall of Fame fetched anew, and its first frame with the rows.
    sf::Image open_board() {
        current_window = win::highscores;
        scorevec.clear();
        forget_hall_of_fame_fetch();
        devices_.pointer = sf::Vector2i(-1, -1);
        devices_.left_button = false;
        CapturedStdout quiet;
        frame();
        return frame();
    }

    // The bands of lit rows below the title: one per entry.
    static std::vector<PixelBox> rows_of(const sf::Image &image) {
        return lit_bands(image, sf::IntRect(120, 70, 480, 430));
    }

    void click(int x, int y) {
        devices_.pointer = sf::Vector2i(x, y);
        devices_.left_button = true;
        last_ = frame();
        devices_.left_button = false;
    }

    sf::Image last_;
};

TEST_F(HallOfFameRounds, AVerifiedRowIsMarkedAndAClickOnItWatchesItsRound) {
    ReplayServer plain_server(round_, false);
    const sf::Image plain = open_board();
    ReplayServer server(round_, true);
    server.answer_for("aa11");
    const sf::Image marked = open_board();
    const std::vector<PixelBox> rows = rows_of(marked);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows_of(plain).size(), 3u);

    // The mark: lit pixels right of Ann's score, in the row's white; the
    // other rows, and the rest of the screen, as on a board with no round.
    const int row_height = rows[0].bottom - rows[0].top + 1;
    const PixelBox score = lit_box(plain, sf::IntRect(360, rows[0].top, 240, row_height));
    ASSERT_FALSE(score.empty);
    const sf::IntRect after_score(score.right + 1, rows[0].top, 600 - score.right, row_height);
    const PixelBox mark = lit_box(marked, after_score);
    ASSERT_FALSE(mark.empty);
    sf::Color brightest = sf::Color::Black;
    for (int y = mark.top; y <= mark.bottom; ++y)
        for (int x = mark.left; x <= mark.right; ++x)
            if (marked.getPixel(x, y).r > brightest.r)
                brightest = marked.getPixel(x, y);
    EXPECT_TRUE(brightest.r == brightest.g && brightest.g == brightest.b && brightest.r > 250)
        << "the row's white: " << int(brightest.r) << "," << int(brightest.g) << ","
        << int(brightest.b);
    EXPECT_TRUE(lit_box(plain, after_score).empty);
    int differing = 0;
    for (unsigned y = 0; y < 576; ++y)
        for (unsigned x = 0; x < 720; ++x)
            if (!after_score.contains(x, y))
                differing += marked.getPixel(x, y) != plain.getPixel(x, y);
    EXPECT_EQ(differing, 0) << "only the mark differs";

    // Bob's row is no link; Ann's lights up under the pointer.
    const int bob_y = (rows[1].top + rows[1].bottom) / 2;
    click(260, bob_y);
    EXPECT_EQ(current_window, win::highscores);
    EXPECT_TRUE(server.asked().empty());
    devices_.pointer = sf::Vector2i(260, (rows[0].top + rows[0].bottom) / 2);
    frame();
    EXPECT_EQ(frame().getPixel(rows[0].left - 1, rows[0].top), sf::Color(34, 34, 34));

    click(260, (rows[0].top + rows[0].bottom) / 2);
    ASSERT_EQ(current_window, win::watch);
    ASSERT_NE(watched_replay(), nullptr);
    EXPECT_EQ(watched_replay()->frames_played(), 1u) << "its first frame shows at once";
    EXPECT_EQ(server.asked(), std::vector<std::string>{"aa11"});
    EXPECT_FALSE(lit_box(last_, sf::IntRect(watch_bar_left, 0, 300, 15)).empty) << "Watching Ann";

    // Back: the board as it was, not fetched again.
    press(sf::Keyboard::Escape);
    devices_.pointer = sf::Vector2i(-1, -1);
    EXPECT_TRUE(same_pixels(frame(), marked));
    EXPECT_EQ(server.board_fetches(), 1);
}

TEST_F(HallOfFameRounds, ARoundNotSentOrThatDoesNotReplayCannotBeShown) {
    ReplayServer server(round_, true);
    open_board();
    const std::vector<PixelBox> rows = rows_of(frame());
    ASSERT_EQ(rows.size(), 3u);
    const int ann_y = (rows[0].top + rows[0].bottom) / 2;

    {
        CapturedStdout out;
        click(260, ann_y); // 404
        EXPECT_EQ(out.text(), "Error 404! Could not connect to the interwebs!\n");
    }
    EXPECT_EQ(current_window, win::watch);
    EXPECT_EQ(watched_replay(), nullptr);
    EXPECT_GT(ring_share(last_, 1), 0.99) << "the red box";
    EXPECT_FALSE(lit_box(last_, sf::IntRect(watch_bar_left, 0, 300, 15)).empty) << "Watching Ann";
    type('m');
    ASSERT_EQ(current_window, win::highscores);

    server.answer_for("aa11", 1); // the answer claims a point more than the round makes
    devices_.pointer = sf::Vector2i(-1, -1);
    frame();
    testing::internal::CaptureStderr();
    click(260, ann_y);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "glorbix: the round of entry aa11 cannot be shown: score differs\n");
    EXPECT_EQ(watched_replay(), nullptr);
    press(sf::Keyboard::Escape);
    EXPECT_EQ(current_window, win::highscores);
    EXPECT_EQ(server.board_fetches(), 1);
}

} // namespace

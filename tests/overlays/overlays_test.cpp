// The overlays of the game screen: events fed to the rules, frames run as
// the game screen runs them.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

#include "box_texts.h"
#include "drawn_texts.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "outbox.h"
#include "screens.h"
#include "scripted_rand.h"
#include "test_window.h"

namespace {

// A Hall of Fame server: answers is_highscore with `answer` (status
// `ask_status`) and each submission with `submit_status`, and remembers them.
class HighScoreServer {
  public:
    explicit HighScoreServer(std::string answer, int submit_status = 200, int ask_status = 200)
        : answer_(std::move(answer)), server_([=](httplib::Server &routes) {
              routes.Post("/games/glorbix/is_highscore.php",
                          [=](const httplib::Request &request, httplib::Response &response) {
                              std::lock_guard<std::mutex> lock(mutex_);
                              asked_.push_back(request.get_param_value("score"));
                              if (while_asked_)
                                  while_asked_();
                              response.status = ask_status;
                              response.set_content(answer_, "text/plain");
                          });
              routes.Post("/games/glorbix/send_score.php",
                          [=](const httplib::Request &request, httplib::Response &response) {
                              std::lock_guard<std::mutex> lock(mutex_);
                              submitted_.push_back({request.get_param_value("name"),
                                                    request.get_param_value("score")});
                              response.status = submit_status;
                              response.set_content("ok", "text/plain");
                          });
          }) {
        point_client_at(server_.port());
    }

    // The scores asked about, in order.
    std::vector<std::string> asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    // The names and scores submitted, in order.
    std::vector<std::pair<std::string, std::string>> submitted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return submitted_;
    }
    void while_asked(std::function<void()> action) { while_asked_ = std::move(action); }

  private:
    std::string answer_;
    std::mutex mutex_;
    std::vector<std::string> asked_;
    std::vector<std::pair<std::string, std::string>> submitted_;
    std::function<void()> while_asked_;
    LocalHttpServer server_;
};

// The event rules alone.
class Overlays : public testing::Test {
  protected:
    void SetUp() override {
        input::script(&devices_);       // no key held
        point_client_at(unused_port()); // nothing is known of it yet
        scripted_rand::clear();
        cookies.clear(); // nothing to eat: the score stays as the test sets it
        restart();
        current_window = win::game;
        name.clear();
        popup_color = 0;
    }
    void TearDown() override { input::script(nullptr); }

    static void press(sf::Keyboard::Key key) {
        event = sf::Event();
        event.type = sf::Event::KeyPressed;
        event.key.code = key;
        overlay_event();
    }
    static void type(sf::Uint32 code) {
        event = sf::Event();
        event.type = sf::Event::TextEntered;
        event.text.unicode = code;
        overlay_event();
    }
    static void type(const std::string &letters) {
        for (char c : letters)
            type(static_cast<sf::Uint32>(static_cast<unsigned char>(c)));
    }
    // The game screen's step, after the events of the frame.
    static void game_frame() {
        gameplay_update();
        playfield_draw();
        overlay_step();
    }
    // A bad guy right on the player: the next update is a hit.
    static void put_bad_guy_on_player() {
        badguys.push_back(Badguy(player.getX(), player.getY(), 1, 1));
    }

    input::Scripted devices_;
};

// Whole frames of the game screen, which draw into the game's window.
class OverlayFrames : public Overlays {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        Overlays::SetUp();
    }
};

} // namespace

TEST_F(OverlayFrames, PAndEscapeTogglePauseOnlyBetweenPlayAndPause) {
    for (sf::Keyboard::Key key : {sf::Keyboard::P, sf::Keyboard::Escape}) {
        press(key);
        EXPECT_EQ(current_popup, popup::pause);
        game_frame();
        EXPECT_TRUE(paused);
        press(key);
        EXPECT_EQ(current_popup, popup::none);
        game_frame();
        EXPECT_FALSE(paused);
    }
    for (sf::Keyboard::Key key : {sf::Keyboard::M, sf::Keyboard::Space, sf::Keyboard::Return}) {
        press(key);
        EXPECT_EQ(current_popup, popup::none) << key;
    }
    for (int state : {popup::die, popup::win, popup::lose}) {
        current_popup = state;
        press(sf::Keyboard::P);
        press(sf::Keyboard::Escape);
        EXPECT_EQ(current_popup, state);
    }
}

struct BoxCommand {
    int state;
    sf::Uint32 code;
    int popup_after;
    int window_after;
    bool restarted;
};

void PrintTo(const BoxCommand &c, std::ostream *out) {
    *out << "state " << c.state << ", typed " << static_cast<char>(c.code);
}

class BoxCommands : public Overlays, public testing::WithParamInterface<BoxCommand> {};

TEST_P(BoxCommands, ActOnlyOnLowerCaseLetters) {
    const BoxCommand &c = GetParam();
    current_popup = c.state;
    score = 5;
    type(c.code);
    EXPECT_EQ(current_popup, c.popup_after);
    EXPECT_EQ(current_window, c.window_after);
    EXPECT_EQ(score, c.restarted ? 0 : 5);
}

INSTANTIATE_TEST_SUITE_P(
    Letters, BoxCommands,
    testing::Values(BoxCommand{popup::pause, 'm', popup::pause, win::menu, false},
                    BoxCommand{popup::pause, 'M', popup::pause, win::game, false},
                    BoxCommand{popup::pause, 'p', popup::pause, win::game, false},
                    // The next round starts once its ticket has been asked for.
                    BoxCommand{popup::lose, 'p', popup::ticket, win::game, false},
                    BoxCommand{popup::lose, 'P', popup::lose, win::game, false},
                    BoxCommand{popup::lose, 'm', popup::lose, win::menu, false},
                    BoxCommand{popup::lose, 'M', popup::lose, win::game, false},
                    BoxCommand{popup::none, 'm', popup::none, win::game, false},
                    BoxCommand{popup::die, 'p', popup::die, win::game, false}));

// Losing the focus pauses a running round, as the P key does, and does
// nothing else: no box is closed or changed, and no other screen is paused.
TEST_F(Overlays, LosingTheFocusPausesOnlyARunningRound) {
    struct Case {
        int screen, state, state_after;
    };
    const Case cases[] = {
        {win::game, popup::none, popup::pause}, {win::game, popup::pause, popup::pause},
        {win::game, popup::die, popup::die},    {win::game, popup::win, popup::win},
        {win::game, popup::lose, popup::lose},  {win::menu, popup::none, popup::none},
        {win::help, popup::none, popup::none},  {win::highscores, popup::none, popup::none},
    };
    for (const Case &c : cases) {
        current_window = c.screen;
        current_popup = c.state;
        event = sf::Event();
        event.type = sf::Event::LostFocus;
        overlay_event();
        EXPECT_EQ(current_popup, c.state_after) << "screen " << c.screen << ", state " << c.state;
        EXPECT_EQ(current_window, c.screen);
        event.type = sf::Event::GainedFocus;
        overlay_event();
        EXPECT_EQ(current_popup, c.state_after) << "regaining the focus changes nothing";
    }
}

TEST_F(Overlays, NameEntryKeepsTwentyCharactersOfAscii) {
    current_popup = popup::win;
    type(8); // backspace on an empty name
    EXPECT_EQ(name, "");
    type("abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(name, "abcdefghijklmnopqrst");
    type(8);
    EXPECT_EQ(name, "abcdefghijklmnopqrs");

    name.clear();
    type("a\tb");
    type(127);
    // Code 0 (Ctrl-@ types it) is no name's: the server would refuse the name.
    for (sf::Uint32 not_a_names : {0u, 128u, 0xE9u, 0x263Au, 0x1F600u})
        type(not_a_names);
    EXPECT_EQ(name, "a\tb\x7F");

    // P and M are letters of the name here, and the P key does not pause.
    name.clear();
    press(sf::Keyboard::P);
    press(sf::Keyboard::Escape);
    type("pmPM");
    EXPECT_EQ(name, "pmPM");
    EXPECT_EQ(current_popup, popup::win);
    EXPECT_EQ(current_window, win::game);
}

TEST_F(Overlays, EnterSubmitsTheNameExactlyAndEndsTheGame) {
    for (const std::string typed : {"Ann & Bob = 1+1%", ""}) {
        HighScoreServer server("true");
        current_popup = popup::win;
        name.clear();
        score = 77;
        type(typed);
        CapturedStdout out;
        type(13);
        EXPECT_EQ(current_popup, popup::lose);
        EXPECT_EQ(out.text(), "Score of 77 submitted successfully!\n");
        const auto submitted = server.submitted();
        ASSERT_EQ(submitted.size(), 1u);
        EXPECT_EQ(submitted[0].first, typed);
        EXPECT_EQ(submitted[0].second, "77");
        EXPECT_EQ(name, typed); // kept until the next high score
    }
}

TEST_F(Overlays, EnterEndsTheGameEvenWithoutAServer) {
    point_client_at(unused_port());
    current_popup = popup::win;
    score = 3;
    type("Ann");
    CapturedStdout out;
    type(13);
    EXPECT_EQ(current_popup, popup::lose);
    EXPECT_EQ(out.text(), "Error 1001! Could not connect to the interwebs!\n");
}

// With the server out of reach a moment ago no ticket is asked for: p starts
// the next round at once, as it always did.
TEST_F(Overlays, PStartsTheRoundAtOnceWhileTheServerIsOutOfReach) {
    current_popup = popup::win;
    score = 3;
    {
        CapturedStdout out;
        type(13); // the submission finds nothing listening
    }
    ASSERT_EQ(current_popup, popup::lose);
    type('p');
    EXPECT_EQ(current_popup, popup::none);
    EXPECT_FALSE(paused);
    EXPECT_EQ(score, 0);
    EXPECT_FALSE(round_seed);
}

TEST_F(OverlayFrames, AfterAHitTheServerDecidesBetweenNameEntryAndGameOver) {
    struct Case {
        const char *answer;
        int state_after;
        const char *name_after;
    };
    for (const Case &c : {Case{"true", popup::win, ""}, Case{"false", popup::lose, "old"}}) {
        HighScoreServer server(c.answer);
        name = "old";
        score = 12;
        current_popup = popup::die;
        game_frame();
        EXPECT_TRUE(paused);
        EXPECT_EQ(current_popup, c.state_after) << c.answer;
        EXPECT_EQ(name, c.name_after);
        EXPECT_EQ(server.asked(), std::vector<std::string>{"12"});
        game_frame(); // the die state lasted one frame: no second question
        EXPECT_EQ(server.asked().size(), 1u);
    }
}

TEST_F(OverlayFrames, AHitInTheFrameOfAPauseWins) {
    HighScoreServer server("false");
    put_bad_guy_on_player();
    press(sf::Keyboard::P);
    game_frame();
    EXPECT_EQ(current_popup, popup::lose);
    EXPECT_EQ(server.asked().size(), 1u);
}

TEST_F(OverlayFrames, PauseTakesHoldFromTheNextFrame) {
    badguys.push_back(Badguy(100, 100, 2, 2));
    press(sf::Keyboard::P);
    game_frame(); // the frame of the key still moves the bad guy
    EXPECT_EQ(badguys[0].getX(), 102);
    game_frame();
    EXPECT_EQ(badguys[0].getX(), 102);
    press(sf::Keyboard::Escape);
    game_frame(); // the frame of the key to resume still stands still
    EXPECT_EQ(badguys[0].getX(), 102);
    game_frame();
    EXPECT_EQ(badguys[0].getX(), 104);
}

// The pause after a focus loss is the P key's: it holds from the next frame
// and P resumes the round.
TEST_F(OverlayFrames, AFocusLossPausesFromTheNextFrameAndPResumes) {
    badguys.push_back(Badguy(100, 100, 2, 2));
    event = sf::Event();
    event.type = sf::Event::LostFocus;
    overlay_event();
    game_frame(); // the frame of the focus loss still moves the bad guy
    game_frame();
    EXPECT_EQ(badguys[0].getX(), 102);
    EXPECT_TRUE(paused);
    press(sf::Keyboard::P);
    game_frame();
    game_frame();
    EXPECT_EQ(badguys[0].getX(), 104);
}

TEST_F(OverlayFrames, TheBoxColourIsDrawnWhilePlayingAndKeptWhileABoxIsOpen) {
    HighScoreServer server("true");
    scripted_rand::queue({6, 7});
    game_frame();
    EXPECT_EQ(popup_color, 2);
    game_frame();
    EXPECT_EQ(popup_color, 3);
    // From the hit to the end of the game-over box nothing changes it.
    scripted_rand::queue({0, 0, 0, 0, 0, 0, 0, 0});
    current_popup = popup::die;
    game_frame();
    ASSERT_EQ(current_popup, popup::win);
    game_frame();
    type(13);
    game_frame();
    EXPECT_EQ(current_popup, popup::lose);
    EXPECT_EQ(popup_color, 3);
}

// ---- in a real window -------------------------------------------------------

namespace {

sf::Color over_black(sf::Color c) {
    return sf::Color(c.r * c.a / 255, c.g * c.a / 255, c.b * c.a / 255);
}

using geometry::box_top;

// What each box says, in the order it draws its texts.
std::vector<ExpectedText> texts_of(int state, const std::string &typed_name) {
    switch (state) {
    case popup::pause:
        return joined(shadowed("Paused", 40, box_top + 50),
                      shadowed_at_bottom("Press P to resume\nPress M to go the menu", 20));
    case popup::lose:
        return game_over_texts();
    case popup::win:
        return name_entry_texts("You got a high score!", typed_name);
    case popup::die:
        return shadowed("Loading...", 40, box_top + 70);
    default:
        return {};
    }
}

} // namespace

TEST_F(OverlayFrames, BoxesAreDrawnInTheirColoursWithShadowedTexts) {
    const sf::Color fills[4] = {
        {102, 255, 102, 187}, {255, 102, 102, 187}, {102, 102, 255, 187}, {255, 255, 102, 187}};
    const sf::Color outlines[4] = {
        {51, 170, 51, 187}, {170, 51, 51, 187}, {51, 51, 170, 187}, {170, 170, 51, 187}};
    for (int colour = 0; colour < 4; ++colour) {
        for (int state : {popup::pause, popup::lose, popup::win}) {
            popup_color = colour;
            current_popup = state;
            name = "Ann";
            game_frame();
            const sf::Image shown = drawn_frame();
            window.display();
            EXPECT_TRUE(colour_near(shown.getPixel(215, 193), over_black(fills[colour]))) << colour;
            EXPECT_TRUE(colour_near(shown.getPixel(203, 181), over_black(outlines[colour])))
                << colour;
            EXPECT_TRUE(colour_near(shown.getPixel(195, 288), sf::Color::Black)); // outside
        }
    }
}

// Each box's texts, drawn off-screen in the game's font over the box without
// its texts, match the frame pixel for pixel; another box's texts do not.
TEST_F(OverlayFrames, EachBoxSaysWhatItShould) {
    const int states[] = {popup::pause, popup::lose, popup::win};
    for (int state : states) {
        current_popup = state;
        name = "Ann";
        const TextLayers layers = draw_with_and_without_texts(box_frame);
        for (int said : states) {
            const std::vector<sf::Vector2i> differing = differing_pixels(
                layers.frame, with_texts(layers.under_texts, texts_of(said, name)), whole_box);
            if (said == state)
                EXPECT_TRUE(differing.empty()) << "state " << state << ": " << differing.size()
                                               << " pixels differ, the first at (" << differing[0].x
                                               << ", " << differing[0].y << ")";
            else
                EXPECT_GT(differing.size(), 100u) << "state " << state << " passes for " << said;
        }
    }
}

TEST_F(OverlayFrames, LoadingStaysOnScreenWhileTheServerIsAsked) {
    HighScoreServer server("false");
    sf::Image while_asked;
    server.while_asked([&] { while_asked = shown_frame(); });
    popup_color = 1;
    current_popup = popup::die;
    game_frame();
    window.display();
    ASSERT_GT(while_asked.getSize().x, 0u) << "the X server gave no picture";
    EXPECT_TRUE(
        colour_near(while_asked.getPixel(215, 193), over_black(sf::Color(255, 102, 102, 187))));
    EXPECT_EQ(current_popup, popup::lose);

    // The box says "Loading...": the screen while the server is asked, with
    // and without the game's texts.
    const TextLayers layers = draw_with_and_without_texts([&] {
        current_popup = popup::die;
        game_frame();
        window.display();
        return while_asked;
    });
    const std::vector<sf::Vector2i> differing = differing_pixels(
        layers.frame, with_texts(layers.under_texts, texts_of(popup::die, "")), whole_box);
    EXPECT_TRUE(differing.empty()) << differing.size() << " pixels differ";
    EXPECT_FALSE(differing_pixels(layers.frame, layers.under_texts, whole_box).empty());
}

// ---- what became of the score ---------------------------------------------

namespace {

// The server a round ends with.
enum class Server {
    down,            // nothing listens: status 1001
    garbled,         // answers with something that is no HTTP: status 1000
    says_no,         // is_highscore: false
    fails_to_answer, // is_highscore: 503
    takes_it,        // is_highscore: true; the submission: 200
    refuses_it,      // ...: 400
    cannot_store_it, // ...: 503
};

// Where the game keeps the scores that did not arrive.
enum class Outbox { usable, none, blocked };

struct RoundEnd {
    const char *what;
    Server server;
    Outbox outbox;
    const char *entry_title; // the name entry's; none offered when null
    const char *fate_line;   // the game-over box's line; "" for none
    bool kept;               // the submission waits in the outbox (or memory) afterwards
    std::string printed;
};

void PrintTo(const RoundEnd &c, std::ostream *out) {
    *out << c.what;
}

const std::string error_1000 = "Error 1000! Could not connect to the interwebs!\n";
const std::string error_1001 = "Error 1001! Could not connect to the interwebs!\n";
const std::string error_400 = "Error 400! Could not connect to the interwebs!\n";
const std::string error_503 = "Error 503! Could not connect to the interwebs!\n";

// A server of the kind asked for, which the client is pointed at while it
// lives. Sets `submissions` to the server's record of them, when it keeps one.
std::shared_ptr<void> start_server(Server server, HighScoreServer **submissions) {
    *submissions = nullptr;
    switch (server) {
    case Server::down:
        point_client_at(unused_port());
        return nullptr;
    case Server::garbled: {
        auto raw = std::make_shared<RawTcpServer>(RawTcpServer::reply_and_close,
                                                  "this is no HTTP\r\n\r\n");
        point_client_at(raw->port());
        return raw;
    }
    default:
        break;
    }
    std::shared_ptr<HighScoreServer> http;
    if (server == Server::says_no)
        http = std::make_shared<HighScoreServer>("false");
    else if (server == Server::fails_to_answer)
        http = std::make_shared<HighScoreServer>("true", 200, 503);
    else if (server == Server::takes_it)
        http = std::make_shared<HighScoreServer>("true");
    else if (server == Server::refuses_it)
        http = std::make_shared<HighScoreServer>("true", 400);
    else
        http = std::make_shared<HighScoreServer>("true", 503);
    *submissions = http.get();
    return http;
}

class RoundEnds : public OverlayFrames, public testing::WithParamInterface<RoundEnd> {
  protected:
    void SetUp() override {
        OverlayFrames::SetUp();
        char pattern[] = "/tmp/glorbix-round-end-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        outbox_path.clear();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
        OverlayFrames::TearDown();
    }

    void use_outbox(Outbox outbox) {
        if (outbox == Outbox::usable) {
            outbox_path = folder + "/glorbix/outbox";
        } else if (outbox == Outbox::blocked) {
            std::ofstream(folder + "/glorbix") << "a file where the outbox's folder would be\n";
            outbox_path = folder + "/glorbix/outbox";
        }
    }

    std::string folder;
};

} // namespace

// A round ends with a hit: the server is asked, the name is asked for when the
// server said yes or could not be asked at all, and the game-over box says
// what became of a submitted score.
TEST_P(RoundEnds, TheGameOverBoxTellsWhatBecameOfTheScore) {
    const RoundEnd &c = GetParam();
    HighScoreServer *submissions = nullptr;
    const std::shared_ptr<void> server = start_server(c.server, &submissions);
    use_outbox(c.outbox);
    score = 9;
    put_bad_guy_on_player();
    CapturedStdout out;
    game_frame();
    if (c.entry_title) {
        ASSERT_EQ(current_popup, popup::win) << "no name entry";
        EXPECT_EQ(describe_faults(box_text_faults(name_entry_texts(c.entry_title, ""))), "none");
        type("Ann");
        type(13);
    }
    ASSERT_EQ(current_popup, popup::lose);
    EXPECT_EQ(describe_faults(box_text_faults(game_over_texts(c.fate_line))), "none");
    EXPECT_EQ(out.text(), c.printed);

    if (submissions) {
        const auto submitted = submissions->submitted();
        EXPECT_EQ(submitted.size(), c.entry_title ? 1u : 0u);
    }
    const std::vector<OutboxEntry> waiting =
        outbox_path.empty() ? std::vector<OutboxEntry>() : outbox_entries(10);
    if (c.kept) {
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].score, 9);
        EXPECT_EQ(waiting[0].form.rfind("name=Ann&score=9&id=", 0), 0u) << waiting[0].form;
    } else {
        EXPECT_TRUE(waiting.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RoundEnds,
    testing::Values(
        RoundEnd{"server down", Server::down, Outbox::usable, "Maybe a high score!",
                 score_kept_line, true, error_1001 + error_1001},
        RoundEnd{"server garbled", Server::garbled, Outbox::usable, "Maybe a high score!",
                 score_kept_line, true, error_1000 + error_1000},
        RoundEnd{"server down, no outbox", Server::down, Outbox::none, "Maybe a high score!",
                 score_lost_line, false, error_1001 + error_1001},
        // The file cannot take it: it waits in the game's memory only.
        RoundEnd{"server down, outbox folder blocked", Server::down, Outbox::blocked,
                 "Maybe a high score!", score_lost_line, true, error_1001 + error_1001},
        RoundEnd{"server says no", Server::says_no, Outbox::usable, nullptr, "", false, ""},
        RoundEnd{"server fails to answer the question", Server::fails_to_answer, Outbox::usable,
                 nullptr, "", false, error_503},
        RoundEnd{"server takes it", Server::takes_it, Outbox::usable, "You got a high score!",
                 score_saved_line, false, "Score of 9 submitted successfully!\n"},
        RoundEnd{"server refuses it", Server::refuses_it, Outbox::usable, "You got a high score!",
                 score_refused_line, false, error_400},
        RoundEnd{"server cannot store it", Server::cannot_store_it, Outbox::usable,
                 "You got a high score!", score_kept_line, true, error_503}));

// The line tells of the round just ended: the next round that ends without a
// submission shows none.
TEST_F(OverlayFrames, TheScoreLineBelongsToItsRound) {
    {
        HighScoreServer takes_it("true");
        CapturedStdout out;
        put_bad_guy_on_player();
        game_frame();
        type("Ann");
        type(13);
        EXPECT_EQ(describe_faults(box_text_faults(game_over_texts(score_saved_line))), "none");
    }
    type('p');
    HighScoreServer says_no("false"); // and has no tickets
    game_frame();                     // "Loading...", then the round starts
    ASSERT_EQ(current_popup, popup::none);
    put_bad_guy_on_player();
    game_frame();
    ASSERT_EQ(current_popup, popup::lose);
    EXPECT_EQ(describe_faults(box_text_faults(game_over_texts())), "none");
}

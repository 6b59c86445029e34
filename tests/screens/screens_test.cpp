// The Hall of Fame, Help and Credits screens in a real window.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>

#include "drawn_texts.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "screens.h"
#include "test_window.h"

namespace {

const sf::Color black(0, 0, 0);
const sf::Color white(255, 255, 255);
const sf::Color hover_grey(34, 34, 34);

// A Hall of Fame server with a fixed answer, counting the lists it sends.
// `while_asked` runs inside the handler, while the game waits for the answer.
class HallOfFameServer {
  public:
    HallOfFameServer(int status, std::string body, std::function<void()> while_asked = {})
        : server_([this, status, body, while_asked](httplib::Server &routes) {
              routes.Get("/games/glorbix/get_scores.php",
                         [this, status, body, while_asked](const httplib::Request &,
                                                           httplib::Response &response) {
                             ++fetches_;
                             if (while_asked)
                                 while_asked();
                             response.status = status;
                             response.set_content(body, "application/json");
                         });
          }) {
        point_client_at(server_.port());
    }
    int fetches() const { return fetches_; }

  private:
    std::atomic<int> fetches_{0};
    LocalHttpServer server_;
};

class SecondaryScreens : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        input::script(&devices_);
        current_popup = popup::none;
        scorevec.clear();
        forget_hall_of_fame_fetch();
    }
    void TearDown() override { input::script(nullptr); }

    // One frame of a secondary screen, as the frame loop runs it; returns what
    // it drew.
    sf::Image frame() {
        secondary_screen_step();
        const sf::Image drawn = drawn_frame();
        window.display();
        return drawn;
    }

    // Chooses Scores on the real menu: the list is emptied and fetched anew.
    void open_hall_of_fame() {
        const input::Scripted before = devices_;
        current_window = win::menu;
        point_at(360, 245, true); // the middle of the Scores button
        menu_step();
        ASSERT_EQ(current_window, win::highscores);
        devices_ = before;
    }

    void point_at(int x, int y, bool pressed = false) {
        devices_.pointer = sf::Vector2i(x, y);
        devices_.left_button = pressed;
    }

    input::Scripted devices_;
};

// The rows below the title: names left of the centre line, scores right of it.
struct Row {
    PixelBox name, amount;
};

std::vector<Row> rows_of(const sf::Image &image) {
    std::vector<Row> rows;
    for (const PixelBox &band : lit_bands(image, sf::IntRect(120, 70, 480, 430))) {
        const int height = band.bottom - band.top + 1;
        rows.push_back({lit_box(image, sf::IntRect(120, band.top, 240, height)),
                        lit_box(image, sf::IntRect(360, band.top, 240, height))});
    }
    return rows;
}

void expect_title_only(const sf::Image &image) {
    const PixelBox title = lit_box(image, sf::IntRect(0, 0, 720, 70));
    ASSERT_FALSE(title.empty);
    EXPECT_NEAR(title.centre_x(), 360, 2);
    EXPECT_GT(title.top, 20);
    EXPECT_TRUE(rows_of(image).empty());
}

} // namespace

TEST_F(SecondaryScreens, HallOfFameShowsLoadingWhileFetchingThenTheRows) {
    sf::Image while_loading;
    HallOfFameServer server(
        200, R"({"scores":[{"name":"Ann","score":"120"},{"name":"Zo\u00eb","score":"95"}]})",
        [&] { while_loading = shown_frame(); });
    open_hall_of_fame();
    frame();
    ASSERT_EQ(server.fetches(), 1);
    ASSERT_EQ(scorevec.size(), 2u);
    EXPECT_EQ(scorevec[1].name, "Zo\xC3\xAB");

    // While the game waited: the Back button and "Loading..." in the middle.
    ASSERT_GT(while_loading.getSize().x, 0u) << "the X server gave no picture";
    const PixelBox loading = lit_box(while_loading, sf::IntRect(0, 0, 720, 500));
    ASSERT_FALSE(loading.empty);
    EXPECT_NEAR(loading.centre_x(), 360, 2);
    EXPECT_NEAR(loading.centre_y(), 288, 2);
    EXPECT_TRUE(colour_near(while_loading.getPixel(9, 540), white));

    // From the next frame on: the title and the two rows, and no new fetch.
    sf::Image shown;
    for (int i = 0; i < 3; ++i)
        shown = frame();
    EXPECT_EQ(server.fetches(), 1);
    const PixelBox title = lit_box(shown, sf::IntRect(0, 0, 720, 70));
    EXPECT_NEAR(title.centre_x(), 360, 2);
    const std::vector<Row> rows = rows_of(shown);
    ASSERT_EQ(rows.size(), 2u);
    for (const Row &row : rows) {
        EXPECT_NEAR(row.name.centre_x(), 260, 2);
        EXPECT_NEAR(row.amount.centre_x(), 460, 2);
        // Each score starts a little lower than its name.
        EXPECT_GT(row.amount.top, row.name.top);
    }
    EXPECT_GT(rows[0].name.top, title.bottom);
    // "Zoë" is drawn as three letters, not as a broken byte pair.
    EXPECT_LT(rows[1].name.right - rows[1].name.left, 50);
}

// A long board is drawn only as far as the window reaches, with the very
// pixels that drawing every row gives.
TEST_F(SecondaryScreens, ALongBoardDrawsOnlyTheRowsInTheWindowWithTheSamePixels) {
    // Names of every height: descenders, capitals with accents, none, two lines.
    const std::vector<std::string> names = {
        "Ann", "gjpqy", "\xC3\x85\xC3\x89\xC3\x8E", "", "two\nlines", "Zo\xC3\xAB", "_", "'", "W"};
    scorevec.clear();
    for (int i = 0; i < 65535; ++i)
        scorevec.push_back({names[i % names.size()], i * 37 % 100000});
    current_window = win::highscores;
    point_at(-1, -1);
    const sf::Image shown = frame();

    window.clear(black);
    const std::size_t every = draw_hall_of_fame_rows(std::numeric_limits<float>::infinity());
    const sf::Image reference = drawn_frame();
    window.clear(black);
    const std::size_t in_window = draw_hall_of_fame_rows(576);
    window.display();
    EXPECT_EQ(every, scorevec.size());
    EXPECT_LT(in_window, 60u);

    // The rows reach the bottom edge, and below the title every pixel of the
    // screen is the pixel of drawing every row (left of x = 120 lies Back).
    EXPECT_FALSE(lit_box(shown, sf::IntRect(120, 560, 480, 16)).empty);
    int different = 0;
    for (unsigned y = 70; y < 576; ++y)
        for (unsigned x = 120; x < 600; ++x)
            different += shown.getPixel(x, y) != reference.getPixel(x, y);
    EXPECT_EQ(different, 0);
}

TEST_F(SecondaryScreens, HallOfFameShowsTheFailureRowWithoutAServer) {
    point_client_at(unused_port());
    CapturedStdout out;
    open_hall_of_fame();
    frame();
    EXPECT_EQ(out.text(), "Error 1001! Could not connect to the interwebs!\n");
    const std::vector<Row> rows = rows_of(frame());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0].name.centre_x(), 260, 2);
    EXPECT_GT(rows[0].name.right - rows[0].name.left, 120); // "Failed to connect!"
    EXPECT_NEAR(rows[0].amount.centre_x(), 460, 2);
    EXPECT_LT(rows[0].amount.right - rows[0].amount.left, 15); // "0"
}

TEST_F(SecondaryScreens, ASilentServerHoldsTheScreenNoLongerThanTheLimit) {
    RawTcpServer silent(RawTcpServer::never_accept);
    point_client_at(silent.port(), 0.5);
    CapturedStdout out;
    open_hall_of_fame();
    const auto start = std::chrono::steady_clock::now();
    frame();
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, 2.0);
    EXPECT_EQ(out.text(), "Error 1000! Could not connect to the interwebs!\n");
    EXPECT_EQ(rows_of(frame()).size(), 1u);
}

TEST_F(SecondaryScreens, AnEmptyBoardShowsTheTitleAndIsNotFetchedAgain) {
    for (const char *body : {R"({"scores":[]})", "not a list"}) {
        SCOPED_TRACE(body);
        HallOfFameServer server(200, body);
        CapturedStdout out;
        open_hall_of_fame();
        frame();
        sf::Image shown;
        for (int i = 0; i < 5; ++i)
            shown = frame();
        EXPECT_EQ(server.fetches(), 1);
        expect_title_only(shown);

        // Back to the menu and Scores again: a fresh fetch.
        point_at(50, 540, true);
        frame();
        EXPECT_EQ(current_window, win::menu);
        point_at(-1, -1);
        open_hall_of_fame();
        frame();
        EXPECT_EQ(server.fetches(), 2);
        point_at(50, 540, true);
        frame();
        point_at(-1, -1);
    }
}

TEST_F(SecondaryScreens, LeavingWithMFetchesAgainOnTheNextVisit) {
    HallOfFameServer server(200, R"({"scores":[]})");
    open_hall_of_fame();
    frame();
    frame();
    current_popup = popup::lose; // a game was lost before
    event.type = sf::Event::TextEntered;
    event.text.unicode = 'm';
    overlay_event();
    EXPECT_EQ(current_window, win::menu);
    open_hall_of_fame();
    frame();
    EXPECT_EQ(server.fetches(), 2);
}

TEST_F(SecondaryScreens, BackLightsUpStrictlyInsideAndLeadsToTheMenu) {
    for (int screen : {win::highscores, win::help, win::credits}) {
        SCOPED_TRACE(screen);
        HallOfFameServer server(200, R"({"scores":[{"name":"Ann","score":"1"}]})");
        open_hall_of_fame();
        current_window = screen;
        scorevec = {{"Ann", 1}};

        point_at(10, 516); // on the edge: not over the button
        sf::Image shown = frame();
        EXPECT_TRUE(colour_near(shown.getPixel(14, 560), black));
        EXPECT_TRUE(colour_near(shown.getPixel(9, 540), white)); // the outline
        point_at(109, 565);                                      // the far corner inside
        shown = frame();
        EXPECT_TRUE(colour_near(shown.getPixel(14, 560), hover_grey));
        EXPECT_EQ(current_window, screen);

        point_at(11, 517, true);
        shown = frame();
        EXPECT_EQ(current_window, win::menu);
        // In the frame of the click only the background and Back are drawn.
        EXPECT_TRUE(lit_box(shown, sf::IntRect(0, 0, 720, 500)).empty);
        EXPECT_TRUE(colour_near(shown.getPixel(14, 560), hover_grey));
        EXPECT_EQ(server.fetches(), 0);
        point_at(-1, -1);
    }
}

TEST_F(SecondaryScreens, BackFollowsTheDrawingInAResizedWindow) {
    const sf::Vector2u original = window.getSize();
    window.setSize(sf::Vector2u(1440, 1152));
    if (window.getSize() != sf::Vector2u(1440, 1152)) {
        window.setSize(original);
        GTEST_SKIP() << "the window could not be resized";
    }
    current_window = win::help;
    point_at(60, 1080, true); // drawn at (30, 540), inside Back
    frame();
    const int after_click = current_window;
    current_window = win::help;
    point_at(150, 540, true); // drawn at (75, 270): window pixels inside, drawing outside
    frame();
    const int after_miss = current_window;
    window.setSize(original);
    EXPECT_EQ(after_click, win::menu);
    EXPECT_EQ(after_miss, win::help);
}

TEST_F(SecondaryScreens, HelpAndCreditsCentreTheirTexts) {
    current_window = win::help;
    point_at(-1, -1);
    sf::Image shown = frame();
    PixelBox title = lit_box(shown, sf::IntRect(0, 0, 720, 90));
    EXPECT_NEAR(title.centre_x(), 360, 2);
    PixelBox body = lit_box(shown, sf::IntRect(0, 90, 720, 400));
    ASSERT_FALSE(body.empty);
    EXPECT_NEAR(body.centre_x(), 360, 2);
    EXPECT_GT(body.top, 100);
    // Five lines, the third empty: four bands, the widest gap after the second.
    const std::vector<PixelBox> lines = lit_bands(shown, sf::IntRect(0, 90, 720, 400));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_GT(lines[2].top - lines[1].bottom, 2 * (lines[1].top - lines[0].bottom));

    current_window = win::credits;
    shown = frame();
    title = lit_box(shown, sf::IntRect(0, 0, 720, 90));
    EXPECT_NEAR(title.centre_x(), 360, 2);
    const std::vector<PixelBox> credits = lit_bands(shown, sf::IntRect(0, 90, 720, 400));
    ASSERT_EQ(credits.size(), 1u);
    EXPECT_NEAR(credits[0].centre_x(), 360, 2);
    EXPECT_GT(credits[0].top, 200);
    EXPECT_LT(credits[0].top, 215);
}

namespace {

// A text of these screens as they draw it: white, its glyphs centred on
// x = 360, its top at `top`.
ExpectedText centred(const sf::String &string, unsigned size, float top) {
    const sf::FloatRect bounds = text_bounds(string, size);
    return {string, size, {360 - (bounds.left + bounds.width / 2), top}, sf::Color::White};
}

// The Back button's label: centred on the button, 5 pixels below its top.
ExpectedText back_label() {
    return {"Back", 30, {60 - text_bounds("Back", 30).width / 2, 521}, sf::Color::White};
}

} // namespace

// The texts of Help and Credits, drawn off-screen in the game's font over the
// screen without its texts, match the frame pixel for pixel.
TEST_F(SecondaryScreens, HelpAndCreditsSayWhatTheyShould) {
    struct Case {
        int screen;
        std::vector<ExpectedText> texts;
    };
    const Case cases[] = {
        {win::help,
         {back_label(), centred("Help", 40, 20),
          centred("Movement: arrow keys\nP to pause\n\nEat the colored circles to get points\n"
                  "Each color affects you differently",
                  20, 100),
          // Below, right of Back: the pad and the Options.
          centred("Gamepad: the D-pad or the left stick steers, Start pauses,\n"
                  "A chooses and B goes back.\n"
                  "Options: O on the menu, or Select on a gamepad",
                  14, 492)}},
        {win::credits,
         {back_label(), centred("Credits", 40, 20), centred("Game created by Quenmar.", 30, 200)}},
    };
    point_at(-1, -1);
    for (const Case &c : cases) {
        current_window = c.screen;
        const TextLayers layers = draw_with_and_without_texts([this] { return frame(); });
        const std::vector<sf::Vector2i> differing = differing_pixels(
            layers.frame, with_texts(layers.under_texts, c.texts), sf::IntRect(0, 0, 720, 576));
        EXPECT_TRUE(differing.empty())
            << "screen " << c.screen << ": " << differing.size() << " pixels differ";
        // The check sees a wrong text: Help's texts are not Credits'.
        const Case &other = c.screen == win::help ? cases[1] : cases[0];
        EXPECT_GT(differing_pixels(layers.frame, with_texts(layers.under_texts, other.texts),
                                   sf::IntRect(0, 0, 720, 576))
                      .size(),
                  100u);
    }
}

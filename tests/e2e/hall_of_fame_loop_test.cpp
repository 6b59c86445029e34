// The Hall of Fame loop through the game's own code in this process against
// the real server: a hit, the question, a typed name, Enter, and the entry in
// the server's database.
#include <gtest/gtest.h>

#include "app.h"
#include "globals.h"
#include "input.h"
#include "network.h"
#include "screens.h"
#include "server_address.h"
#include "server_harness.h"
#include "test_window.h"

namespace {

class HallOfFameLoop : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        window_open = open_window();
        if (window_open) {
            keep_renderer_loaded();
            setup_game();
        }
    }

    void SetUp() override {
        ASSERT_TRUE(window_open) << "needs an X display (run under xvfb-run)";
        configure_server(("http://127.0.0.1:" + std::to_string(server.port())).c_str(), "10");
        input::script(&no_input);
        cookies.clear(); // nothing to eat: the score stays as the test sets it
        current_window = win::game;
        restart();
        // A board of three: 50, 40, 30.
        for (int points : {50, 40, 30})
            ASSERT_NO_FATAL_FAILURE(
                check_status(post_form(client, "/games/glorbix/send_score.php",
                                       "name=Seed&score=" + std::to_string(points)),
                             200));
    }
    void TearDown() override { input::script(nullptr); }

    // Plays frames until the round has ended and the server has been asked.
    void play_until_answered() {
        badguys.push_back(Badguy(player.getX(), player.getY(), 1, 1)); // a hit
        for (int frame = 0; frame < 5; ++frame) {
            run_frame();
            if (current_popup == popup::win || current_popup == popup::lose)
                return;
        }
    }
    static void type(sf::Uint32 code) {
        event = sf::Event();
        event.type = sf::Event::TextEntered;
        event.text.unicode = code;
        overlay_event();
    }

    static bool window_open;
    TestDatabase database{StoreKind::sqlite};
    InProcessServer server{database.location(), 3};
    httplib::Client client = server.client();
    input::Scripted no_input;
};

bool HallOfFameLoop::window_open = false;

TEST_F(HallOfFameLoop, AQualifyingScoreAsksForTheNameAndStoresIt) {
    score = 31;
    play_until_answered();
    ASSERT_EQ(current_popup, popup::win) << "the server should have said the score qualifies";

    const std::string typed = "Zed & Co=1+ %";
    for (char c : typed)
        type(static_cast<unsigned char>(c));
    type(13); // Enter
    EXPECT_EQ(current_popup, popup::lose);

    std::vector<Row> stored = database.rows();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored.back(), (Row{typed, 31}));

    // And the Hall of Fame the game reads back has it in third place.
    std::vector<Score> board = get_scores();
    ASSERT_EQ(board.size(), 3u);
    EXPECT_EQ(board[2].name, typed);
    EXPECT_EQ(board[2].amount, 31);
}

TEST_F(HallOfFameLoop, AScoreThatDoesNotBeatTheBoardEndsTheRoundWithoutAName) {
    score = 30;
    play_until_answered();
    EXPECT_EQ(current_popup, popup::lose);
    EXPECT_EQ(database.rows().size(), 3u);
}

} // namespace

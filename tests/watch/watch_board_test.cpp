// The Hall of Fame against the real glorbix-server binary: a round of the
// scripted player sent with its ticket and log (verified) beside scores sent
// without one. Only the verified row has the mark and can be clicked; a click
// watches its round, fetched from the server's replay.php, to its end at its
// score; leaving shows the same rows, and the board is not fetched again.
// Needs an X display, as the window tests do.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "base64url.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "protocol.h"
#include "screens.h"
#include "scripted_player.h"
#include "server_harness.h"
#include "test_window.h"

namespace {

bool same_pixels(const sf::Image &one, const sf::Image &other) {
    return one.getSize() == other.getSize() &&
           std::equal(one.getPixelsPtr(),
                      one.getPixelsPtr() + 4 * one.getSize().x * one.getSize().y,
                      other.getPixelsPtr());
}

// A short round of `seed` that scores and ends with a hit.
PlayedRound scoring_round(std::uint32_t seed) {
    PlayStyle style;
    style.appetite = 2;
    for (std::uint32_t choices = 1;; ++choices) {
        PlayedRound round = play_scripted_round(seed, style, choices);
        if (round.hit && round.score >= 1)
            return round;
    }
}

class WatchBoard : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        server_.emplace(database_.location(), dir_.file("server.log"));
        point_client_at(server_->port());
        input::script(&devices_);
    }
    void TearDown() override {
        input::script(nullptr);
        current_window = win::menu;
    }

    // A score sent as an older client sends it: no round, no log.
    void send_plain(const std::string &name, int score) {
        httplib::Client client = server_->client();
        check_status(post_form(client, protocol::send_score_path,
                               "name=" + name + "&score=" + std::to_string(score)),
                     200);
    }

    // A round played on a ticket of the server, sent with its log. The
    // server takes no round sooner after its ticket than its frames take at
    // 45 a second: the ticket is made an hour old, as the time spent playing
    // would have.
    PlayedRound send_verified(const std::string &name) {
        httplib::Client client = server_->client();
        const httplib::Result ticket = client.Post(protocol::new_round_path, "", "text/plain");
        check_status(ticket, 200);
        const std::string body = ticket ? ticket->body : "";
        const std::string round = field(body, "round"), seed = field(body, "seed");
        const PlayedRound played = scoring_round(static_cast<std::uint32_t>(std::stoul(seed)));
        database_.run("UPDATE tickets SET issued_at = issued_at - 3600000 WHERE round = '" + round +
                      "'");
        check_status(post_form(client, protocol::send_score_path,
                               "name=" + name + "&score=" + std::to_string(played.score) +
                                   "&round=" + round + "&log=" +
                                   base64url_encode(protocol::encode_round_log(played.log))),
                     200);
        return played;
    }

    // A string member of the ticket's flat JSON object.
    static std::string field(const std::string &json, const std::string &key) {
        const std::string opening = "\"" + key + "\":\"";
        const std::size_t from = json.find(opening);
        if (from == std::string::npos)
            return "";
        const std::size_t begin = from + opening.size();
        return json.substr(begin, json.find('"', begin) - begin);
    }

    // One frame as the frame loop runs it; returns what it drew.
    sf::Image frame() {
        handle_events();
        screen_step();
        const sf::Image drawn = drawn_frame();
        window.display();
        return drawn;
    }

    // The Hall of Fame fetched anew, and its first frame with the rows.
    sf::Image open_board() {
        current_window = win::highscores;
        scorevec.clear();
        forget_hall_of_fame_fetch();
        devices_.pointer = sf::Vector2i(-1, -1);
        CapturedStdout quiet;
        frame();
        return frame();
    }

    void click(int x, int y) {
        devices_.pointer = sf::Vector2i(x, y);
        devices_.left_button = true;
        frame();
        devices_.left_button = false;
    }

    static std::size_t row_of(const std::string &name) {
        for (std::size_t i = 0; i < scorevec.size(); ++i)
            if (scorevec[i].name == name)
                return i;
        return scorevec.size();
    }

    // The lines of the server's request log that name `path` (once the
    // server has stopped, and so written them all).
    int requests_for(const char *path) const {
        std::ifstream log(dir_.file("server.log"));
        int count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find(path) != std::string::npos;
        return count;
    }

    TestDatabase database_{StoreKind::sqlite};
    TempDir dir_;
    std::optional<ChildServer> server_;
    input::Scripted devices_;
};

TEST_F(WatchBoard, OnlyTheVerifiedRowIsMarkedAndWatchedAndTheBoardIsNotFetchedAgain) {
    const PlayedRound played = send_verified("Ann");
    send_plain("Bob", played.score); // the same digits as Ann's row, without the mark
    send_plain("Cid", played.score + 1);

    const sf::Image board = open_board();
    ASSERT_EQ(scorevec.size(), 3u);
    for (const Score &entry : scorevec)
        EXPECT_EQ(entry.replay_id.empty(), entry.name != "Ann") << entry.name;
    const std::size_t ann = row_of("Ann"), bob = row_of("Bob");
    ASSERT_LT(ann, 3u);
    ASSERT_LT(bob, 3u);
    const std::vector<PixelBox> rows = lit_bands(board, sf::IntRect(120, 70, 480, 430));
    ASSERT_EQ(rows.size(), 3u);

    // Ann's and Bob's scores are drawn alike; only Ann's has the mark after it.
    const auto score_part = [&](std::size_t row) {
        return lit_box(board,
                       sf::IntRect(360, rows[row].top, 360, rows[row].bottom - rows[row].top + 1));
    };
    const PixelBox ann_score = score_part(ann), bob_score = score_part(bob);
    EXPECT_EQ(ann_score.left, bob_score.left);
    EXPECT_GT(ann_score.right, bob_score.right + 6) << "the mark after Ann's score";

    // Under the pointer Ann's row lights up, the others do not; a click on
    // them does nothing.
    for (std::size_t row = 0; row < 3; ++row) {
        devices_.pointer = sf::Vector2i(260, static_cast<int>(rows[row].centre_y()));
        frame();
        const sf::Color left_of_row = frame().getPixel(rows[row].left - 1, rows[row].top);
        EXPECT_EQ(left_of_row == sf::Color(34, 34, 34), row == ann) << scorevec[row].name;
        if (row != ann) {
            click(260, static_cast<int>(rows[row].centre_y()));
            EXPECT_EQ(current_window, win::highscores) << scorevec[row].name;
        }
    }

    // A score sent meanwhile would show were the board fetched again.
    send_plain("Dee", played.score + 2);
    click(260, static_cast<int>(rows[ann].centre_y()));
    ASSERT_EQ(current_window, win::watch);
    ASSERT_NE(watched_replay(), nullptr);
    devices_.keys = {sf::Keyboard::Right};
    for (std::uint32_t i = 0; i < played.log.frames && !watched_replay()->over(); ++i)
        frame();
    devices_.keys.clear();
    ASSERT_TRUE(watched_replay()->over());
    EXPECT_EQ(watched_replay()->frames_played(), played.log.frames);
    EXPECT_EQ(watched_replay()->round().score, played.score);

    devices_.pointer = sf::Vector2i(-1, -1);
    event = sf::Event();
    event.type = sf::Event::TextEntered;
    event.text.unicode = 'm'; // the box's key for the Hall of Fame
    handle_event();
    ASSERT_EQ(current_window, win::highscores);
    EXPECT_TRUE(same_pixels(frame(), board)) << "the same rows";
    EXPECT_EQ(scorevec.size(), 3u);
    ASSERT_EQ(server_->stop_politely(), 0);
    EXPECT_EQ(requests_for(protocol::get_scores_path), 1);
    EXPECT_EQ(requests_for(protocol::replay_path), 1);
}

} // namespace

// Scores that did not reach the server, against the real glorbix-server
// binary: kept in the outbox, they reach the board with the next visit to the
// Hall of Fame, and the re-send of one the server had already stored adds no
// second row.
#include <gtest/gtest.h>

#include "app.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "network.h"
#include "outbox.h"
#include "screens.h"
#include "server_address.h"
#include "server_harness.h"
#include "test_window.h"

namespace {

class OutboxDelivery : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        input::script(&no_input);
        outbox_path = dir.file("glorbix/outbox");
    }
    void TearDown() override {
        input::script(nullptr);
        outbox_path.clear();
    }

    static void use_server(int port, const char *time_limit) {
        server_settings = ServerSettings();
        configure_server(("http://127.0.0.1:" + std::to_string(port)).c_str(), time_limit);
    }

    // Opens the Hall of Fame as the menu's Scores button does and runs its
    // first frame: "Loading...", the outbox, the list.
    static void visit_hall_of_fame() {
        current_window = win::highscores;
        scorevec.clear();
        forget_hall_of_fame_fetch();
        run_frame();
    }

    // The rows once there are `count`: the server stores a submission when it
    // arrives, whatever becomes of its answer, but a busy disk may sync it
    // after the client gave up. A minute at most: one never stored is the
    // fault.
    std::vector<Row> rows_once_there_are(std::size_t count) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::vector<Row> rows = rows_in(database);
        while (rows.size() < count && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rows = rows_in(database);
        }
        return rows;
    }

    TempDir dir;
    std::string database = dir.file("scores.db");
    input::Scripted no_input;
};

} // namespace

TEST_F(OutboxDelivery, AScoreKeptWhileTheServerWasDownReachesTheBoardOnTheNextVisit) {
    use_server(unused_port(), "2");
    {
        CapturedStdout out;
        send_score("Ann", 40);
        EXPECT_EQ(out.text(), "Error 1001! Could not connect to the interwebs!\n");
    }
    ASSERT_EQ(outbox_entries(10).size(), 1u);

    ChildServer server(database, dir.file("server.log"));
    use_server(server.port(), "5");
    CapturedStdout out;
    visit_hall_of_fame();
    EXPECT_EQ(out.text(), "Score of 40 submitted successfully!\n");
    EXPECT_EQ(rows_in(database), (std::vector<Row>{{"Ann", 40}}));
    ASSERT_EQ(scorevec.size(), 1u);
    EXPECT_EQ(scorevec[0].name, "Ann");
    EXPECT_TRUE(outbox_entries(10).empty());
}

// Needs a server that keeps the submission's id unique: it answers a repeat
// with 200 and stores no second row.
TEST_F(OutboxDelivery, AnAnswerThatCameTooLateLeavesOneRowAfterTheResend) {
    ChildServer server(database, dir.file("server.log"));
    LaggingRelay late(server.port(), std::chrono::milliseconds(2500));
    use_server(late.port(), "1");
    {
        CapturedStdout out;
        send_score("Bob", 30);
        EXPECT_EQ(out.text(), "Error 1000! Could not connect to the interwebs!\n");
    }
    EXPECT_EQ(rows_once_there_are(1), (std::vector<Row>{{"Bob", 30}})); // stored all the same
    ASSERT_EQ(outbox_entries(10).size(), 1u);

    use_server(server.port(), "5");
    CapturedStdout out;
    visit_hall_of_fame();
    EXPECT_EQ(out.text(), "Score of 30 submitted successfully!\n");
    EXPECT_EQ(rows_in(database), (std::vector<Row>{{"Bob", 30}}));
    EXPECT_TRUE(outbox_entries(10).empty());
}

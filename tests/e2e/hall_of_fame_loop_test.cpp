// The Hall of Fame loop through the game's own code in this process against
// the real glorbix-server binary: a hit, the question, a typed name, Enter,
// the entry in the server's database, and what the game-over box says of it.
// Once over plain HTTP, once over HTTPS with a certificate of the test's own
// authority, which the game trusts through GLORBIX_CA_FILE as a player with a
// private server would.
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

#include "app.h"
#include "box_texts.h"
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

enum class Transport { http, https };

void PrintTo(Transport transport, std::ostream *out) {
    *out << (transport == Transport::https ? "Https" : "Http");
}

std::string transport_name(const testing::TestParamInfo<Transport> &info) {
    return testing::PrintToString(info.param);
}

// The folder with the test authority (ca.pem) and the certificate it signed
// for 127.0.0.1 (server.pem, server.key), made once for the program by
// make_certificates.sh; empty when openssl could not make them.
std::string certificate_folder() {
    static TempDir dir;
    static const bool made =
        std::system(("bash " GLORBIX_MAKE_CERTIFICATES " " + dir.file("")).c_str()) == 0;
    return made ? dir.file("") : "";
}

// Points the game at the server as a player does, through the environment.
void point_game_at(const std::string &address, const std::string &certificate_file) {
    setenv("GLORBIX_SERVER", address.c_str(), 1);
    setenv("GLORBIX_TIMEOUT", "10", 1);
    if (certificate_file.empty())
        unsetenv("GLORBIX_CA_FILE");
    else
        setenv("GLORBIX_CA_FILE", certificate_file.c_str(), 1);
    server_settings = ServerSettings();
    configure_server_from_environment();
}

class HallOfFameLoop : public testing::Test {
  protected:
    // Starts the server, HTTPS with the test certificate for Transport::https,
    // points the game at it and seeds a board of three: 50, 40, 30.
    void start(Transport transport) {
        OPEN_GAME_WINDOW_OR_SKIP();
        std::vector<std::string> flags;
        if (transport == Transport::https) {
            certificates = certificate_folder();
            ASSERT_NE(certificates, "") << "openssl could not make the certificates";
            flags = {"--tls-cert", certificates + "server.pem", "--tls-key",
                     certificates + "server.key"};
        }
        flags.insert(flags.end(), {"--top", "3"});
        server.emplace(database, dir.file("server.log"), flags);
        if (transport == Transport::https)
            point_game_at(address("https"), certificates + "ca.pem");
        else
            point_game_at(address("http"), "");
        input::script(&no_input);
        outbox_path = dir.file("glorbix/outbox");
        cookies.clear(); // nothing to eat: the score stays as the test sets it
        current_window = win::game;
        restart();
        {
            // Through the game's own client: the harness's client speaks no TLS.
            CapturedStdout seeded;
            for (int points : {50, 40, 30})
                send_score("Seed", points);
        }
        ASSERT_EQ(rows_in(database).size(), 3u) << "the board could not be seeded";
    }
    void TearDown() override {
        input::script(nullptr);
        outbox_path.clear();
    }

    std::string address(const char *scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server->port());
    }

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
    static void type(const std::string &letters) {
        for (char c : letters)
            type(static_cast<unsigned char>(c));
    }
    static std::vector<OutboxEntry> waiting() { return outbox_entries(10); }

    TempDir dir;
    std::string database = dir.file("scores.db");
    std::string certificates; // the folder of the certificates, over HTTPS
    std::optional<ChildServer> server;
    input::Scripted no_input;
};

class HallOfFameLoopOver : public HallOfFameLoop, public testing::WithParamInterface<Transport> {
  protected:
    void SetUp() override { start(GetParam()); }
};

TEST_P(HallOfFameLoopOver, AQualifyingScoreAsksForTheNameAndStoresIt) {
    score = 31;
    play_until_answered();
    ASSERT_EQ(current_popup, popup::win) << "the server should have said the score qualifies";

    const std::string typed = "Zed & Co=1+ %";
    type(typed);
    type(13); // Enter
    EXPECT_EQ(current_popup, popup::lose);
    EXPECT_EQ(describe_faults(box_text_faults(game_over_texts(score_saved_line))), "none");
    EXPECT_TRUE(waiting().empty());

    std::vector<Row> stored = rows_in(database);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored.back(), (Row{typed, 31}));

    // And the Hall of Fame the game reads back has it in third place.
    std::vector<Score> board = get_scores();
    ASSERT_EQ(board.size(), 3u);
    EXPECT_EQ(board[2].name, typed);
    EXPECT_EQ(board[2].amount, 31);
}

TEST_P(HallOfFameLoopOver, AScoreThatDoesNotBeatTheBoardEndsTheRoundWithoutAName) {
    score = 30;
    play_until_answered();
    EXPECT_EQ(current_popup, popup::lose);
    EXPECT_EQ(describe_faults(box_text_faults(game_over_texts())), "none"); // no word of a score
    EXPECT_EQ(rows_in(database).size(), 3u);
    EXPECT_TRUE(waiting().empty());
}

// The server takes names of characters 1 to 127 only: a NUL (Ctrl-@ types
// it) never enters the name, so the score is not refused for it.
TEST_P(HallOfFameLoopOver, ANulTypedIntoTheNameIsLeftOut) {
    score = 31;
    play_until_answered();
    ASSERT_EQ(current_popup, popup::win);
    type("Nul");
    type(0);
    type("l");
    CapturedStdout out;
    type(13);
    EXPECT_EQ(out.text(), "Score of 31 submitted successfully!\n");
    EXPECT_EQ(describe_faults(box_text_faults(game_over_texts(score_saved_line))), "none");
    std::vector<Row> stored = rows_in(database);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored.back(), (Row{"Null", 31}));
    EXPECT_TRUE(waiting().empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, HallOfFameLoopOver,
                         testing::Values(Transport::http, Transport::https), transport_name);

// The HTTPS server is reached only over TLS, and only when the game trusts
// its authority. Otherwise the server cannot be asked at all: the name is
// asked for all the same, and the submission waits in the outbox, to reach the
// server with the next visit to the Hall of Fame once the game reaches it.
struct Unreached {
    const char *what;
    const char *scheme;
    bool trust_the_authority;
    const char *printed;
};

void PrintTo(const Unreached &c, std::ostream *out) {
    *out << c.what;
}

class HallOfFameOverTlsUnreached : public HallOfFameLoop,
                                   public testing::WithParamInterface<Unreached> {
  protected:
    void SetUp() override { start(Transport::https); }
};

TEST_P(HallOfFameOverTlsUnreached, AScoreIsKeptUntilTheServerIsReached) {
    const Unreached &c = GetParam();
    point_game_at(address(c.scheme), c.trust_the_authority ? certificates + "ca.pem" : "");
    score = 31;
    {
        CapturedStdout out;
        play_until_answered();
        ASSERT_EQ(current_popup, popup::win) << "no name entry";
        EXPECT_EQ(describe_faults(box_text_faults(name_entry_texts("Maybe a high score!", ""))),
                  "none");
        type("Kay");
        type(13);
        EXPECT_EQ(out.text(), std::string(c.printed) + c.printed);
    }
    EXPECT_EQ(current_popup, popup::lose);
    EXPECT_EQ(describe_faults(box_text_faults(game_over_texts(score_kept_line))), "none");
    EXPECT_EQ(rows_in(database).size(), 3u);
    const std::vector<OutboxEntry> kept = waiting();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].score, 31);

    // Reached at last, the server takes it and judges it: third place.
    point_game_at(address("https"), certificates + "ca.pem");
    current_window = win::highscores;
    scorevec.clear();
    forget_hall_of_fame_fetch();
    {
        CapturedStdout out;
        run_frame();
        EXPECT_EQ(out.text(), "Score of 31 submitted successfully!\n");
    }
    EXPECT_EQ(rows_in(database).back(), (Row{"Kay", 31}));
    ASSERT_EQ(scorevec.size(), 3u);
    EXPECT_EQ(scorevec[2].name, "Kay");
    EXPECT_TRUE(waiting().empty());
}

// No connection when the certificate is refused; an answer that is no HTTP
// when the game speaks plain HTTP to the port.
INSTANTIATE_TEST_SUITE_P(
    Certificates, HallOfFameOverTlsUnreached,
    testing::Values(Unreached{"https without GLORBIX_CA_FILE", "https", false,
                              "Error 1001! Could not connect to the interwebs!\n"},
                    Unreached{"plain http to the https port", "http", true,
                              "Error 1000! Could not connect to the interwebs!\n"}));

} // namespace

// Rounds started with Play on the menu and with p after a game over, in a real
// window against servers on 127.0.0.1: "Loading..." on screen while the
// server is asked for the round's ticket, then the round from the ticket's
// seed; without a ticket the round as it always started, and against a
// server without tickets a round played and submitted as before. Needs an X
// display, as the window tests do.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app.h"
#include "box_texts.h"
#include "drawn_texts.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "screens.h"
#include "test_window.h"
#include "ticket_server.h"

namespace {

enum class Start { play, p };

void PrintTo(Start start, std::ostream *out) {
    *out << (start == Start::play ? "Play" : "p");
}

const char *const a_round = "0123456789abcdef0123456789abcdef";

class RoundStart : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        input::script(&devices_);
    }
    void TearDown() override { input::script(nullptr); }

    // The last round (from seed 7, ended in the game-over box), and then the
    // next asked for: Play on the menu, or p in the box.
    void ask_for_next_round(Start start) {
        restart_from_seed(7);
        current_popup = popup::lose;
        popup_color = 2;
        if (start == Start::play) {
            current_window = win::menu;
            devices_.pointer = sf::Vector2i(360, 195);
            devices_.left_button = true;
            menu_step();
            devices_.left_button = false;
            devices_.pointer = sf::Vector2i(-1, -1);
        } else {
            current_window = win::game;
            type('p');
        }
    }

    static void type(sf::Uint32 code) {
        event = sf::Event();
        event.type = sf::Event::TextEntered;
        event.text.unicode = code;
        overlay_event();
    }

    input::Scripted devices_;
};

// The next numbers of two generators agree.
bool same_numbers_ahead(GlibcRand one, GlibcRand other) {
    for (int i = 0; i < 8; ++i)
        if (one.next() != other.next())
            return false;
    return true;
}

bool same_places(const std::vector<Cookie> &one, const std::vector<Cookie> &other) {
    if (one.size() != other.size())
        return false;
    for (std::size_t i = 0; i < one.size(); ++i)
        if (one[i].getX() != other[i].getX() || one[i].getY() != other[i].getY() ||
            one[i].getType() != other[i].getType())
            return false;
    return true;
}

class RoundStartWith : public RoundStart, public testing::WithParamInterface<Start> {};

} // namespace

// "Loading..." is on screen while the ticket is asked for; then the round
// begins from the ticket's seed, and nothing draws from the generator before
// its first frame of play, in the next frame.
TEST_P(RoundStartWith, ATicketSeedsTheRoundAfterLoading) {
    const std::uint32_t seed = 2718281828u;
    TicketServer server(200, ticket_json(a_round, std::to_string(seed)));
    sf::Image while_asked;
    server.while_asked([&] { while_asked = shown_frame(); });
    // Twice, with and without the game's texts, from the same last round.
    const TextLayers layers = draw_with_and_without_texts([&] {
        ask_for_next_round(GetParam());
        EXPECT_EQ(current_window, win::game);
        EXPECT_EQ(current_popup, popup::ticket);
        CapturedStdout quiet;
        run_frame();
        return while_asked;
    });
    ASSERT_GT(while_asked.getSize().x, 0u) << "the X server gave no picture";
    EXPECT_EQ(
        describe_faults(differing_pixels(
            layers.frame,
            with_texts(layers.under_texts, shadowed("Loading...", 40, geometry::box_top + 70)),
            whole_box)),
        "none");
    EXPECT_TRUE(colour_near(while_asked.getPixel(215, 193), sf::Color(75, 75, 187)))
        << "the box in its colour";
    EXPECT_EQ(server.tickets_asked(), 2);

    EXPECT_EQ(current_popup, popup::none);
    EXPECT_FALSE(paused);
    EXPECT_EQ(round_seed, seed);
    EXPECT_EQ(round_ticket, a_round);
    EXPECT_EQ(score, 0);
    GlibcRand expected(seed);
    Round placed;
    placed.cookies = one_cookie_of_each_type();
    start_round(placed, expected);
    EXPECT_TRUE(same_places(cookies, placed.cookies));
    EXPECT_TRUE(same_numbers_ahead(game_rand, expected));

    run_frame(); // the first frame of play
    EXPECT_EQ(round_log.frames, 1u);
}

INSTANTIATE_TEST_SUITE_P(PlayAndP, RoundStartWith, testing::Values(Start::play, Start::p),
                         [](const testing::TestParamInfo<Start> &info) {
                             return testing::PrintToString(info.param);
                         });

// ---- without a ticket ------------------------------------------------------------------

namespace {

struct NoTicket {
    const char *what;
    int status;       // 0: a silent server
    std::string body; // of new_round
    std::string printed;
};

void PrintTo(const NoTicket &c, std::ostream *out) {
    *out << c.what;
}

class RoundWithoutTicket : public RoundStart, public testing::WithParamInterface<NoTicket> {};

} // namespace

// The round starts as it always did, from the generator as it stands.
TEST_P(RoundWithoutTicket, StartsUnverified) {
    const NoTicket &c = GetParam();
    std::optional<TicketServer> server;
    std::optional<RawTcpServer> silent;
    if (c.status)
        server.emplace(c.status, c.body);
    else {
        silent.emplace(RawTcpServer::silent);
        point_client_at(silent->port(), 0.5);
    }
    ask_for_next_round(Start::p);
    ASSERT_EQ(current_popup, popup::ticket);
    const GlibcRand before = game_rand;
    CapturedStdout out;
    run_frame();
    EXPECT_EQ(out.text(), c.printed);
    EXPECT_EQ(current_popup, popup::none);
    EXPECT_FALSE(round_seed);
    EXPECT_EQ(round_ticket, "");
    GlibcRand expected = before;
    Round placed;
    placed.cookies = one_cookie_of_each_type();
    start_round(placed, expected);
    EXPECT_TRUE(same_places(cookies, placed.cookies));
    EXPECT_TRUE(same_numbers_ahead(game_rand, expected));

    // After a server out of reach the next round asks for nothing: it starts
    // at once.
    current_popup = popup::lose;
    type('p');
    EXPECT_EQ(current_popup, c.status ? popup::ticket : popup::none);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RoundWithoutTicket,
    testing::Values(
        NoTicket{"a server without tickets", 404, "", ""},
        NoTicket{"an unreadable ticket", 200, ticket_json(a_round, "99999999999"),
                 "Failed to read the round ticket! The round is not verified.\n"},
        NoTicket{"a ticket for other rules", 200, ticket_json(a_round, "5", "2"),
                 "The round ticket is for rules 2, not 1! The round is not verified.\n"},
        NoTicket{"a server error", 503, "", "Error 503! Could not connect to the interwebs!\n"},
        NoTicket{"a silent server", 0, "", "Error 1000! Could not connect to the interwebs!\n"}),
    [](const testing::TestParamInfo<NoTicket> &info) {
        std::string name;
        for (char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A server from before tickets: the round is played and submitted exactly as
// before, name, score and id, and nothing is said of tickets.
TEST_F(RoundStart, AServerWithoutTicketsGetsTheSubmissionAsBefore) {
    TicketServer server(404, "");
    CapturedStdout out;
    ask_for_next_round(Start::play);
    run_frame(); // "Loading...", then the round
    ASSERT_EQ(current_popup, popup::none);
    badguys.push_back(Badguy(player.getX(), player.getY(), 1, 1)); // a hit
    run_frame();
    ASSERT_EQ(current_popup, popup::win);
    for (char c : std::string("Ann"))
        type(static_cast<sf::Uint32>(c));
    type(13);
    EXPECT_EQ(out.text(), "Score of 0 submitted successfully!\n");
    ASSERT_EQ(server.submissions().size(), 1u);
    const std::string body = server.submissions()[0];
    const std::string fields = "name=Ann&score=0&id=";
    ASSERT_EQ(body.size(), fields.size() + 32) << body;
    EXPECT_EQ(body.substr(0, fields.size()), fields);
    EXPECT_EQ(body.find_first_not_of("0123456789abcdef", fields.size()), std::string::npos);
}

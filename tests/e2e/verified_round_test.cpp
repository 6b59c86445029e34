// One round end to end against the real glorbix-server binary, through the
// game's own code in a real window at the game's pace of 45 frames a second:
// Play asks for the round's ticket, the round is steered to its hit, the name
// is typed, and the Hall of Fame lists the entry as verified: the server has
// played the round again from the ticket's seed and the log.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "JSON.h"
#include "app.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "outbox.h"
#include "screens.h"
#include "scripted_player.h"
#include "server_harness.h"
#include "test_window.h"

namespace {

// The direction of every frame of play of a log.
std::vector<int> directions_of(const protocol::RoundLog &log) {
    std::vector<int> directions(log.frames, protocol::log_direction_none);
    for (const protocol::DirectionChange &change : log.changes)
        for (std::uint32_t frame = change.frame; frame < log.frames; ++frame)
            directions[frame] = change.direction;
    return directions;
}

// A round of `seed` that scores and ends with a hit, the shortest of a few
// greedy players' (for a short test).
std::optional<PlayedRound> short_scoring_round(std::uint32_t seed) {
    PlayStyle style;
    style.appetite = 1;
    style.frame_limit = 45 * 60;
    std::optional<PlayedRound> best;
    for (std::uint32_t choices = 1; choices <= 30; ++choices) {
        PlayedRound round = play_scripted_round(seed, style, choices);
        if (round.hit && round.score >= 1 && (!best || round.log.frames < best->log.frames))
            best = round;
    }
    return best;
}

void type(sf::Uint32 code) {
    event = sf::Event();
    event.type = sf::Event::TextEntered;
    event.text.unicode = code;
    overlay_event();
}

void press_p() {
    event = sf::Event();
    event.type = sf::Event::KeyPressed;
    event.key.code = sf::Keyboard::P;
    overlay_event();
}

struct BoardEntry {
    std::wstring name;
    std::wstring score;
    bool verified_member = false;
    bool verified = false;
};

// The first entry of the board as the server gives it, with its members as
// they are (the game's own reading leaves "verified" out).
std::optional<BoardEntry> first_entry(const std::string &board) {
    std::unique_ptr<JSONValue> root(JSON::Parse(board.c_str()));
    if (!root || !root->IsObject())
        return std::nullopt;
    const auto scores = root->AsObject().find(L"scores");
    if (scores == root->AsObject().end() || !scores->second->IsArray() ||
        scores->second->AsArray().empty() || !scores->second->AsArray()[0]->IsObject())
        return std::nullopt;
    const JSONObject &entry = scores->second->AsArray()[0]->AsObject();
    BoardEntry read;
    for (const auto &member : entry) {
        if (member.first == L"name" && member.second->IsString())
            read.name = member.second->AsString();
        else if (member.first == L"score" && member.second->IsString())
            read.score = member.second->AsString();
        else if (member.first == L"verified" && member.second->IsBool()) {
            read.verified_member = true;
            read.verified = member.second->AsBool();
        }
    }
    return read;
}

class VerifiedRound : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        server.emplace(dir.file("scores.db"), dir.file("server.log"));
        point_client_at(server->port(), 10);
        outbox_path = dir.file("glorbix/outbox");
        input::script(&devices);
    }
    void TearDown() override {
        input::script(nullptr);
        if (window.isOpen()) // not when the test was skipped for want of a display
            window.setFramerateLimit(0);
        outbox_path.clear();
    }

    TempDir dir;
    std::optional<ChildServer> server;
    input::Scripted devices;
};

} // namespace

TEST_F(VerifiedRound, ARoundPlayedInTheWindowIsRankedVerified) {
    current_window = win::menu;
    devices.pointer = sf::Vector2i(360, 195); // Play
    devices.left_button = true;
    menu_step();
    devices = input::Scripted();
    ASSERT_EQ(current_popup, popup::ticket);
    run_frame(); // "Loading...", the ticket
    ASSERT_TRUE(round_seed) << "the server gave no ticket";
    ASSERT_FALSE(round_ticket.empty());

    const std::optional<PlayedRound> planned = short_scoring_round(*round_seed);
    ASSERT_TRUE(planned) << "no scripted round of seed " << *round_seed << " scores";
    const std::vector<int> directions = directions_of(planned->log);
    const sf::Keyboard::Key keys[] = {sf::Keyboard::Up, sf::Keyboard::Down, sf::Keyboard::Right,
                                      sf::Keyboard::Left};
    // The game's pace: the server takes no round faster than real time.
    window.setFramerateLimit(45);
    for (std::uint32_t frame = 0; frame < 3 * directions.size() && current_popup != popup::win &&
                                  current_popup != popup::lose;
         ++frame) {
        if (current_popup == popup::pause) // the window lost the focus
            press_p();
        devices.keys.clear();
        if (round_log.frames < directions.size() &&
            directions[round_log.frames] != protocol::log_direction_none)
            devices.keys.push_back(keys[directions[round_log.frames]]);
        run_frame();
    }
    window.setFramerateLimit(0);
    ASSERT_EQ(current_popup, popup::win) << "the round did not end in the name entry";
    EXPECT_EQ(score, planned->score);
    EXPECT_EQ(round_log.frames, planned->log.frames);

    for (char c : std::string("Vera"))
        type(static_cast<sf::Uint32>(c));
    {
        CapturedStdout out;
        type(13);
        EXPECT_EQ(out.text(), "Score of " + std::to_string(score) + " submitted successfully!\n");
    }
    EXPECT_EQ(score_fate, fate::saved);

    const httplib::Result board = server->client().Get("/games/glorbix/get_scores.php");
    ASSERT_TRUE(board) << "no answer from the server";
    const std::optional<BoardEntry> entry = first_entry(board->body);
    ASSERT_TRUE(entry) << board->body;
    EXPECT_EQ(entry->name, L"Vera");
    EXPECT_EQ(entry->score, std::to_wstring(planned->score));
    EXPECT_TRUE(entry->verified_member) << board->body;
    EXPECT_TRUE(entry->verified) << board->body;
}

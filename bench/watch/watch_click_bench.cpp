// The time from a click on a verified row of the Hall of Fame to the first
// frame of its round on the watching screen, against the real glorbix-server
// binary on 127.0.0.1 (SQLite), whose board has a verified round with a log
// of about 1 KiB: the click's frame ("Loading..." presented, the exchange, the round read and
// re-played in full to check it, the first frame of the watch drawn) and the
// presenting of that frame. Measured with the game's 45 frames-per-second
// limit on, as a player sees it, and with it off, the work alone.
//
// Run from the project root under a display, e.g.
//   xvfb-run -a -s "-screen 0 1024x768x24" ./build/bench/watch/watch_click_bench [CLICKS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "base64url.h"
#include "frame_timing.h"
#include "globals.h"
#include "input.h"
#include "network.h"
#include "protocol.h"
#include "screens.h"
#include "scripted_player.h"
#include "server_address.h"
#include "server_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// A string member of a flat JSON object.
std::string member(const std::string &json, const std::string &key) {
    const std::string opening = "\"" + key + "\":\"";
    const std::size_t from = json.find(opening);
    if (from == std::string::npos)
        return "";
    const std::size_t begin = from + opening.size();
    return json.substr(begin, json.find('"', begin) - begin);
}

// The first of the scripted player's styles that plays a round of `seed`
// ending with a hit whose log takes 1,000 to 1,100 bytes; none when a few
// thousand do not.
std::optional<PlayedRound> round_of_one_kib(std::uint32_t seed) {
    for (std::uint32_t index = 0; index < 5000; ++index) {
        PlayedRound played = play_scripted_round(seed, style_of_round(index), index);
        const std::size_t bytes = protocol::encode_round_log(played.log).size();
        if (played.hit && bytes >= 1000 && bytes <= 1100)
            return played;
    }
    return std::nullopt;
}

// A round of about 1 KiB played on a ticket of the server and sent with its
// log, so that the board ranks it as verified. The server takes no round
// sooner after its ticket than its frames take at 45 a second: the ticket is
// made an hour old, as the time spent playing would have.
PlayedRound send_verified_round(const ChildServer &server, TestDatabase &database) {
    httplib::Client client = server.client();
    for (;;) {
        const httplib::Result ticket = client.Post(protocol::new_round_path, "", "text/plain");
        if (!ticket || ticket->status != 200) {
            std::printf("the server gave no ticket\n");
            std::exit(1);
        }
        const std::string round = member(ticket->body, "round");
        const std::optional<PlayedRound> played =
            round_of_one_kib(static_cast<std::uint32_t>(std::stoul(member(ticket->body, "seed"))));
        if (!played)
            continue;
        database.run("UPDATE tickets SET issued_at = issued_at - 3600000 WHERE round = '" + round +
                     "'");
        const httplib::Result sent =
            post_form(client, protocol::send_score_path,
                      "name=Ann&score=" + std::to_string(played->score) + "&round=" + round +
                          "&log=" + base64url_encode(protocol::encode_round_log(played->log)));
        if (!sent || sent->status != 200) {
            std::printf("the server refused the round: %s\n", sent ? sent->body.c_str() : "");
            std::exit(1);
        }
        check_status(post_form(client, protocol::send_score_path, "name=Bob&score=0"), 200);
        return *played;
    }
}

// The middle of the first row below the title, found in the drawn frame.
sf::Vector2i first_row() {
    sf::Texture texture;
    texture.create(window.getSize().x, window.getSize().y);
    texture.update(window);
    const sf::Image image = texture.copyToImage();
    auto lit = [&image](unsigned y) {
        for (unsigned x = 120; x < 360; ++x)
            if (image.getPixel(x, y).r > 100)
                return true;
        return false;
    };
    unsigned top = 70;
    while (top < 500 && !lit(top))
        ++top;
    unsigned bottom = top;
    while (bottom < 500 && lit(bottom + 1))
        ++bottom;
    return sf::Vector2i(260, static_cast<int>(top + bottom) / 2);
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5)];
}

// Clicks the row `clicks` times, each time going back with Escape; the
// milliseconds from the start of the click's frame to the end of the
// presenting of the watch's first frame.
std::vector<double> time_clicks(int clicks, input::Scripted &devices) {
    std::vector<double> ms;
    for (int i = 0; i < clicks; ++i) {
        devices.pointer = sf::Vector2i(-1, -1);
        devices.left_button = false;
        run_frame(); // the board
        screen_step();
        devices.pointer = first_row();
        window.display();
        devices.left_button = true;
        const Clock::time_point start = Clock::now();
        run_frame();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (current_window != win::watch || !watched_replay()) {
            std::printf("the click did not show the round\n");
            std::exit(1);
        }
        event = sf::Event();
        event.type = sf::Event::KeyPressed;
        event.key.code = sf::Keyboard::Escape;
        handle_event();
    }
    return ms;
}

void print(const char *what, const std::vector<double> &ms) {
    std::printf("%-28s median %6.2f ms, p90 %6.2f ms, slowest %6.2f ms (%zu clicks)\n", what,
                percentile(ms, 0.5), percentile(ms, 0.9), *std::max_element(ms.begin(), ms.end()),
                ms.size());
}

} // namespace

int main(int argc, char **argv) {
    const int clicks = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    if (!open_bench_window())
        return 1;
    TestDatabase database(StoreKind::sqlite);
    TempDir dir;
    ChildServer server(database.location(), dir.file("server.log"));
    const PlayedRound played = send_verified_round(server, database);
    configure_server(("http://127.0.0.1:" + std::to_string(server.port())).c_str(), nullptr);

    input::Scripted devices;
    input::script(&devices);
    current_window = win::highscores;
    scorevec.clear();
    forget_hall_of_fame_fetch();
    run_frame(); // "Loading..." and the board's fetch
    run_frame();
    if (scorevec.empty() || scorevec[0].replay_id.empty()) {
        std::printf("the board has no verified round first\n");
        return 1;
    }
    std::string answer;
    if (!get_replay(scorevec[0].replay_id, answer)) {
        std::printf("replay.php gave no round\n");
        return 1;
    }
    WatchableRound round;
    std::string reason;
    if (!read_watchable_round(answer, RoundSource::server, round, reason)) {
        std::printf("replay.php's round cannot be read: %s\n", reason.c_str());
        return 1;
    }
    std::printf("round of seed %u: %u frames of play, log %zu bytes, replay answer %zu bytes\n",
                played.seed, played.log.frames, protocol::encode_round_log(played.log).size(),
                answer.size());

    const auto check_started = Clock::now();
    round_replays(round, reason);
    std::printf("the re-play that checks the round, alone: %.2f ms\n\n",
                std::chrono::duration<double, std::milli>(Clock::now() - check_started).count());

    window.setFramerateLimit(45);
    print("45 frames a second (as played):", time_clicks(clicks, devices));
    window.setFramerateLimit(0);
    print("frame limit off:", time_clicks(clicks, devices));

    input::script(nullptr);
    return 0;
}

// The time from a click on a verified row of the Hall of Fame to the first
// frame of its round on the watching screen, against a local server on
// 127.0.0.1 that answers replay.php with a round whose log is about 1 KiB:
// the click's frame ("Loading..." presented, the exchange, the round read and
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
#include <httplib.h>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "frame_timing.h"
#include "globals.h"
#include "input.h"
#include "screens.h"
#include "scripted_player.h"
#include "server_address.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first of the scripted player's rounds whose log takes 1,000 to 1,100
// bytes.
WatchableRound round_of_one_kib() {
    for (std::uint32_t index = 0;; ++index) {
        const PlayedRound played =
            play_scripted_round(seed_of_round(index), style_of_round(index), index);
        const std::size_t bytes = protocol::encode_round_log(played.log).size();
        if (!played.hit || bytes < 1000 || bytes > 1100)
            continue;
        WatchableRound round;
        round.name = "Ann";
        round.score = played.score;
        round.origin = RoundOrigin{played.seed, 0};
        round.log = played.log;
        return round;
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
    const WatchableRound round = round_of_one_kib();
    std::string answer;
    watchable_round_text(round, answer);
    std::printf("round of seed %u: %u frames of play, log %zu bytes, replay answer %zu bytes\n",
                round.origin.seed, round.log.frames, protocol::encode_round_log(round.log).size(),
                answer.size());

    httplib::Server server;
    server.Get("/games/glorbix/get_scores.php", [&round](const httplib::Request &,
                                                         httplib::Response &response) {
        response.set_content(R"({"scores":[{"id":"00112233aabbccdd","name":"Ann","score":")" +
                                 std::to_string(round.score) +
                                 R"(","verified":true},{"id":"ffee","name":"Bob","score":"1",)"
                                 R"("verified":false}]})",
                             "application/json");
    });
    server.Get("/games/glorbix/replay.php",
               [&answer](const httplib::Request &, httplib::Response &response) {
                   response.set_content(answer, "application/json");
               });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    configure_server(("http://127.0.0.1:" + std::to_string(port)).c_str(), nullptr);

    input::Scripted devices;
    input::script(&devices);
    current_window = win::highscores;
    scorevec.clear();
    forget_hall_of_fame_fetch();
    run_frame(); // "Loading..." and the board's fetch
    run_frame();

    const auto check_started = Clock::now();
    std::string reason;
    round_replays(round, reason);
    std::printf("the re-play that checks the round, alone: %.2f ms\n\n",
                std::chrono::duration<double, std::milli>(Clock::now() - check_started).count());

    window.setFramerateLimit(45);
    print("45 frames a second (as played):", time_clicks(clicks, devices));
    window.setFramerateLimit(0);
    print("frame limit off:", time_clicks(clicks, devices));

    input::script(nullptr);
    server.stop();
    serving.join();
    return 0;
}

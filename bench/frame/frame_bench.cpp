// Cost of one game frame (update and drawing of the game screen, presented)
// with many bad guys, beside a bare SFML loop that draws the same number of
// circles with one reused CircleShape. Both run in the same window, frame
// limit off, alternating, and the median of the rounds is printed. Then the
// same game frame with the cookies' symbols and the sound on against both
// off, taking turns frame by frame.
//
// Run from the project root under a display, e.g.
//   xvfb-run -a -s "-screen 0 1024x768x24" ./build/bench/frame/frame_bench
// On a machine without a sound card, give it OpenAL Soft's null output
// (ALSOFT_DRIVERS=null), which mixes as for a device and plays nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "app.h"
#include "frame_timing.h"
#include "globals.h"
#include "screens.h"
#include "settings.h"
#include "sound.h"

namespace {

const int rounds = 5;
const double seconds_per_round = 0.4;

// A playfield with `count` bad guys spread over it, moving in all directions.
void fill_playfield(int count) {
    restart();
    current_window = win::game;
    badguys.clear();
    badguys.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int x_speed = (std::rand() % 3 + 1) * (i % 2 ? 1 : -1);
        const int y_speed = (std::rand() % 3 + 1) * (i % 4 < 2 ? 1 : -1);
        badguys.push_back(Badguy(std::rand() % 708 + 6, std::rand() % 549 + 21, x_speed, y_speed));
    }
}

// One frame of the game screen as the frame loop runs it. A hit would end the
// round; here the round goes on so that every frame costs the same.
void game_frame(std::size_t count) {
    handle_events();
    gameplay_update();
    current_popup = popup::none;
    if (badguys.size() > count) // a cookie eaten brings one more bad guy in
        badguys.resize(count, badguys.front());
    playfield_draw();
    overlay_step();
    window.display();
}

// The same number of white circles of radius 6, drawn with one shape.
void bare_frame(const std::vector<sf::Vector2f> &places, sf::CircleShape &shape) {
    sf::Event ignored;
    while (window.pollEvent(ignored)) {
    }
    window.clear(sf::Color::Black);
    for (const sf::Vector2f &place : places) {
        shape.setPosition(place);
        shape.setFillColor(sf::Color::White);
        window.draw(shape);
    }
    window.display();
}

struct Result {
    double game_ms, bare_ms;
};

Result measure(int count) {
    fill_playfield(count);
    std::vector<sf::Vector2f> places;
    for (const Badguy &b : badguys)
        places.emplace_back(b.getX() - b.getRadius(), b.getY() - b.getRadius());
    sf::CircleShape shape(6.f, 30);

    std::vector<double> game, bare;
    for (int round = 0; round < rounds; ++round) {
        game.push_back(ms_per_frame([count] { game_frame(count); }, seconds_per_round));
        bare.push_back(ms_per_frame([&] { bare_frame(places, shape); }, seconds_per_round));
    }
    return {median(game), median(bare)};
}

// Symbols and sound on (the sound at the default volume, every cookie eaten
// and every hit heard, as in the game) or off (no symbols, the sound muted
// with F8).
void comfort(bool on) {
    settings.cookie_symbols = on;
    if (sound::muted() == on)
        sound::toggle_mute();
}

const int comfort_rounds = 21;

struct Spread {
    double median, lowest, highest;
};

Spread spread(const std::vector<double> &values) {
    return {median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

void print_spread(const Spread &s) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.3f (%.3f-%.3f)", s.median, s.lowest, s.highest);
    std::printf(" %24s", shown);
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wall time and processor time per game frame with symbols and sound off
// ([0]) and on ([1]) over one round of about seconds_per_round. The two take
// turns frame by frame, so that whatever else the machine does weighs on both
// alike. The processor time is the whole process's: the renderer's threads
// and the sound's mixer count too, and time the game spends waiting for a
// busy machine does not.
struct RoundCost {
    double wall_ms[2], cpu_ms[2];
    double sounding; // effects sounding after a frame with sound on, on average
};

RoundCost alternating_round(int count) {
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    int frames[2] = {0, 0};
    std::size_t sounding = 0;
    for (int i = 0; i < 4; ++i) { // warm up
        comfort(i % 2 == 1);
        game_frame(count);
    }
    const Clock::time_point round_start = Clock::now();
    for (int i = 0; i < 10 || ms_since(round_start) < 1000 * seconds_per_round; ++i) {
        const int on = i % 2;
        comfort(on == 1);
        const std::clock_t cpu_start = std::clock();
        const Clock::time_point start = Clock::now();
        game_frame(count);
        wall[on] += ms_since(start);
        cpu[on] += 1000.0 * (std::clock() - cpu_start) / CLOCKS_PER_SEC;
        ++frames[on];
        if (on)
            sounding += sound::voices_playing();
    }
    comfort(false);
    return {{wall[0] / frames[0], wall[1] / frames[1]},
            {cpu[0] / frames[0], cpu[1] / frames[1]},
            static_cast<double>(sounding) / frames[1]};
}

void print_row(const char *what, const std::vector<double> &off, const std::vector<double> &on,
               const std::vector<double> &ratio) {
    std::printf("%16s", what);
    print_spread(spread(off));
    print_spread(spread(on));
    print_spread(spread(ratio));
    std::printf("\n");
}

void measure_comfort(int count) {
    fill_playfield(count);
    std::vector<double> wall[2], cpu[2], wall_ratio, cpu_ratio;
    double sounding = 0;
    for (int round = 0; round < comfort_rounds; ++round) {
        const RoundCost cost = alternating_round(count);
        sounding += cost.sounding / comfort_rounds;
        for (int on = 0; on < 2; ++on) {
            wall[on].push_back(cost.wall_ms[on]);
            cpu[on].push_back(cost.cpu_ms[on]);
        }
        wall_ratio.push_back(cost.wall_ms[1] / cost.wall_ms[0]);
        cpu_ratio.push_back(cost.cpu_ms[1] / cost.cpu_ms[0]);
    }
    std::printf("%10d bad guys (with sound on, %.2f effects sounding after a frame)\n", count,
                sounding);
    print_row("wall", wall[0], wall[1], wall_ratio);
    print_row("processor", cpu[0], cpu[1], cpu_ratio);
    std::fflush(stdout);
}

// Frames per second actually reached with the game's own 45 frame limit.
double limited_fps_with(int count) {
    fill_playfield(count);
    return limited_fps([count] { game_frame(count); });
}

} // namespace

int main() {
    if (!open_bench_window())
        return 1;
    std::printf("median of %d alternating rounds of about %.1f s each, frame limit off\n\n", rounds,
                seconds_per_round);

    std::printf("%10s %16s %16s %8s\n", "bad guys", "game ms/frame", "bare ms/frame", "ratio");
    for (int count : {10, 100, 1000, 10000}) {
        const Result r = measure(count);
        std::printf("%10d %16.3f %16.3f %8.3f\n", count, r.game_ms, r.bare_ms,
                    r.game_ms / r.bare_ms);
        std::fflush(stdout);
    }

    const Result r = measure(2000);
    std::printf("\n2000 bad guys, limit off: game %.3f ms per frame (%.0f frames per second)\n",
                r.game_ms, 1000.0 / r.game_ms);
    const double with_2000 = limited_fps_with(2000);
    const double with_none = limited_fps_with(0);
    std::printf("2000 bad guys, 45 limit on: %.1f frames per second over 3 s "
                "(no bad guys: %.1f, the limiter's own pace)\n",
                with_2000, with_none);

    std::printf("\nsymbols and sound on against off (sound: %s), frame by frame in turns,\n%d "
                "rounds of about %.1f s: median (lowest-highest) of the rounds, frame limit off\n",
                sound::start() ? "an audio device" : "none, no audio device", comfort_rounds,
                seconds_per_round);
    std::printf("%16s %24s %24s %24s\n", "", "off ms/frame", "on ms/frame", "on / off");
    for (int count : {10, 100, 1000})
        measure_comfort(count);
    return 0;
}

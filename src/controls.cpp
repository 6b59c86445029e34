#include "controls.h"

#include <cmath>

#include "player.h"
#include "settings.h"

namespace {

// The pads' buttons and their jobs, in the layout of the usual pads on Linux
// (A 0, B 1, Select or Back 6, Start 7). Every other button does nothing.
struct PadButtonRole {
    unsigned button;
    int which;
    const char *name;
};
const PadButtonRole pad_button_roles[] = {
    {0, command::confirm, "A"},
    {1, command::back, "B"},
    {6, command::options, "Select"},
    {7, command::pause, "Start"},
};

// How far, of 100, a stick or D-pad axis must be pushed to count: worn
// sticks rest a little off their centre.
const float dead_zone = 30.f;

// A direction held keeps giving its command: first after this many frames,
// then every so many (at 45 frames a second, a quarter of a second, then
// about eleven times a second).
const int frames_before_repeat = 12;
const int frames_between_repeats = 4;

struct PadMemory {
    bool connected = false;
    bool held[sizeof pad_button_roles / sizeof pad_button_roles[0]] = {};
    int direction = dir::none;
    int frames_pointed = 0;
};
PadMemory memory[input::pad_slots];

bool pointed_past(float position) {
    return std::fabs(position) > dead_zone;
}

bool repeats_now(int frames_pointed) {
    return frames_pointed >= frames_before_repeat &&
           (frames_pointed - frames_before_repeat) % frames_between_repeats == 0;
}

void read_pad(unsigned slot, PadNews &news) {
    const input::PadState pad = input::pad_state(slot);
    PadMemory &before = memory[slot];
    if (before.connected && !pad.connected)
        news.unplugged = true;
    PadMemory now;
    now.connected = pad.connected;
    if (pad.connected) {
        for (std::size_t i = 0; i < sizeof pad_button_roles / sizeof pad_button_roles[0]; ++i) {
            now.held[i] = pad.buttons[pad_button_roles[i].button];
            if (now.held[i] && !before.held[i])
                news.commands.push_back(pad_button_roles[i].which);
        }
        now.direction = pad_direction(pad);
    }
    if (now.direction != dir::none) {
        now.frames_pointed = now.direction == before.direction ? before.frames_pointed + 1 : 0;
        if (now.frames_pointed == 0 || repeats_now(now.frames_pointed))
            news.commands.push_back(now.direction);
    }
    before = now;
}

} // namespace

int pad_direction(const input::PadState &pad) {
    const float pov_x = pad.axes[sf::Joystick::PovX], pov_y = pad.axes[sf::Joystick::PovY];
    // SFML on Linux gives the D-pad's up, as the stick's, as a negative y.
    if (pointed_past(pov_y) || pointed_past(pov_x)) {
        if (pointed_past(pov_y))
            return pov_y < 0 ? dir::up : dir::down;
        return pov_x < 0 ? dir::left : dir::right;
    }
    const float x = pad.axes[sf::Joystick::X], y = pad.axes[sf::Joystick::Y];
    if (!pointed_past(x) && !pointed_past(y))
        return dir::none;
    if (std::fabs(y) >= std::fabs(x))
        return y < 0 ? dir::up : dir::down;
    return x < 0 ? dir::left : dir::right;
}

bool direction_held(int direction) {
    if (input::key_held(settings.keys[direction]))
        return true;
    for (unsigned slot = 0; slot < input::pad_slots; ++slot) {
        const input::PadState pad = input::pad_state(slot);
        if (pad.connected && pad_direction(pad) == direction)
            return true;
    }
    return false;
}

int key_command(sf::Keyboard::Key key) {
    const int given = action_of_key(settings, key);
    if (given == action::pause)
        return command::pause;
    if (given >= 0)
        return given; // a direction: the commands share their values
    switch (key) {
    case sf::Keyboard::Up:
        return command::up;
    case sf::Keyboard::Down:
        return command::down;
    case sf::Keyboard::Left:
        return command::left;
    case sf::Keyboard::Right:
        return command::right;
    case sf::Keyboard::Enter:
        return command::confirm;
    case sf::Keyboard::Escape:
    case sf::Keyboard::Backspace:
        return command::back;
    case sf::Keyboard::O:
        return command::options;
    default:
        return command::none;
    }
}

PadNews read_pad_news() {
    PadNews news;
    for (unsigned slot = 0; slot < input::pad_slots; ++slot)
        read_pad(slot, news);
    return news;
}

void forget_pad_news() {
    for (PadMemory &pad : memory)
        pad = PadMemory();
}

bool pad_connected() {
    for (unsigned slot = 0; slot < input::pad_slots; ++slot)
        if (input::pad_state(slot).connected)
            return true;
    return false;
}

const char *pad_button_name(int which) {
    for (const PadButtonRole &role : pad_button_roles)
        if (role.which == which)
            return role.name;
    return "";
}

// The whole state of the game, defined in the order it is built at start-up.
#include "globals.h"

#include <new>

namespace {

// Storage for the window, made first and unmade last of the globals. The
// window object itself is built by build_window() (from open_window), because
// its constructor connects to the X server.
class WindowSlot {
  public:
    WindowSlot() = default;
    WindowSlot(const WindowSlot &) = delete;
    WindowSlot &operator=(const WindowSlot &) = delete;
    ~WindowSlot() {
        if (built)
            object().~RenderWindow();
    }

    sf::RenderWindow &object() { return *reinterpret_cast<sf::RenderWindow *>(bytes); }
    void build() {
        if (!built)
            new (bytes) sf::RenderWindow();
        built = true;
    }
    bool is_built() const { return built; }

  private:
    alignas(sf::RenderWindow) unsigned char bytes[sizeof(sf::RenderWindow)];
    bool built = false;
};

WindowSlot window_slot;

} // namespace

sf::RenderWindow &window = window_slot.object();
sf::Event event;
Player player;
std::vector<Cookie> cookies;
std::vector<Badguy> badguys;
sf::CircleShape circle(0.f, 30);
sf::RectangleShape rect(sf::Vector2f(0.f, 0.f));
sf::Font fontMain;
sf::Text text;
std::vector<MenuButton> menubuttons;
std::vector<Score> scorevec;
MenuButton backbutton{"Back", 10, 516, 100, 50, false, button::back};
int score = 0;
bool paused = false;
int current_window = win::menu;
int current_popup = popup::none;
int popup_color = 0;
std::string name;
int score_fate = fate::none;
bool score_unjudged = false;

bool window_exists() {
    return window_slot.is_built();
}

void build_window() {
    window_slot.build();
}

void restart() {
    paused = false;
    score = 0;
    current_popup = popup::none;
    score_fate = fate::none;
    score_unjudged = false;
    for (Cookie &cookie : cookies)
        cookie.flip();
    badguys.clear();
    player.restart();
}

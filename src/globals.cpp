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

RandomDraws *scripted_draws = nullptr;

void begin_round() {
    paused = false;
    current_popup = popup::none;
    score_fate = fate::none;
    score_unjudged = false;
    // Scripted numbers (in tests) are no place a re-play could start from.
    if (scripted_draws)
        round_origin.reset();
    else
        round_origin = RoundOrigin{game_rand.seeded_with(), game_rand.draws_since_seed()};
    start_round(current_round, draws());
    round_log = protocol::RoundLog();
    round_ticket.clear();
}

} // namespace

sf::RenderWindow &window = window_slot.object();
sf::Event event;
Round current_round;
Player &player = current_round.player;
std::vector<Cookie> &cookies = current_round.cookies;
std::vector<Badguy> &badguys = current_round.badguys;
sf::CircleShape circle(0.f, 30);
sf::RectangleShape rect(sf::Vector2f(0.f, 0.f));
sf::Font fontMain;
sf::Text text;
std::vector<MenuButton> menubuttons;
std::vector<Score> scorevec;
MenuButton backbutton{"Back", 10, 516, 100, 50, false, button::back};
int &score = current_round.score;
bool paused = false;
int current_window = win::menu;
int current_popup = popup::none;
int popup_color = 0;
std::string name;
int score_fate = fate::none;
bool score_unjudged = false;
GlibcRand game_rand;
protocol::RoundLog round_log;
std::optional<std::uint32_t> round_seed;
std::string round_ticket;
std::optional<RoundOrigin> round_origin;

bool window_exists() {
    return window_slot.is_built();
}

void build_window() {
    window_slot.build();
}

RandomDraws &draws() {
    if (scripted_draws)
        return *scripted_draws;
    return game_rand;
}

void script_draws(RandomDraws *scripted) {
    scripted_draws = scripted;
}

void restart() {
    round_seed.reset();
    begin_round();
}

void restart_from_seed(std::uint32_t seed) {
    game_rand.seed(seed);
    round_seed = seed;
    begin_round();
}

void restart_from_ticket(const std::string &ticket, std::uint32_t seed) {
    restart_from_seed(seed);
    round_ticket = ticket;
}

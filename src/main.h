// Shared types and enumerations of the game (the directions of travel are
// the player's, in player.h).
#pragma once

#include <string>

// What a click on a MenuButton does.
namespace button {
enum { play = 0, scores = 1, help = 2, credits = 3, quit = 4, back = 5 };
}

// The screen shown, held in current_window. `watch` re-plays a round on the
// game screen's playfield.
namespace win {
enum { menu = 0, game = 1, highscores = 2, help = 3, credits = 4, options = 5, watch = 6 };
}

// The overlay state of the game screen, held in current_popup. ticket is the
// frame before a round: "Loading..." while the server is asked for the
// round's ticket.
namespace popup {
enum { pause = 0, die = 1, win = 2, lose = 3, none = 4, ticket = 5 };
}

// What became of the score of the round just ended, held in score_fate: not
// submitted, stored by the server, kept in the outbox to be sent later,
// refused by the server for good, or neither delivered nor kept.
namespace fate {
enum { none = 0, saved = 1, kept = 2, refused = 3, lost = 4 };
}

// One Hall of Fame entry. The name is UTF-8 text.
struct Score {
    std::string name;
    int amount;
    // A round the server re-played has a public id, by which its round is
    // fetched to be watched; empty for any other entry.
    std::string replay_id = {};
};

// A clickable, labelled rectangle in drawing coordinates.
struct MenuButton {
    std::string label;
    int x;
    int y;
    int width;
    int height;
    bool hovered;
    int type;
};

// Linked into the game's test programs: from before main on, every number the
// game draws comes from scripted_rand (a test that wants the real generator
// calls script_draws(nullptr) and puts this back when it is done).
#include "globals.h"
#include "scripted_rand.h"

namespace {

struct ScriptTheGame {
    ScriptTheGame() { script_draws(&scripted_rand::draws()); }
};

const ScriptTheGame script_the_game;

} // namespace

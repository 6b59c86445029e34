// The game's sound: its effects played through SFML's audio module at the
// volume of the settings. Without an audio device the game is silent, and
// every function here does nothing.
#pragma once

#include <cstddef>

#include "effects.h"

namespace sound {

// At start-up: opens the audio device and makes the effects. Without a device
// it says so in one line on stderr and leaves the game silent. Returns
// whether there is sound. Calling it again does nothing more.
bool start();

// Plays `effect` over whatever else plays, at settings.volume (read anew on
// every call), unless the sound is muted.
void play(Effect effect);

// F8: mutes, or gives the sound back. For this run only.
void toggle_mute();
bool muted();

// How many effects sound at this moment.
std::size_t voices_playing();

} // namespace sound

// Whether the Hall of Fame server was out of reach a moment ago. Every
// exchange tells its outcome here; the start of a round asks, so that a player
// without the server waits for it once, not at the start of every round.
#pragma once

#include <chrono>

// How long an exchange that could not reach the server keeps the game from
// asking it for a round's ticket.
const std::chrono::seconds out_of_reach_pause{60};

// Notes the status of an exchange with the server of server_settings: 1000
// or 1001 (no connection, no readable answer in time) marks it out of reach,
// any answer marks it reachable again.
void note_exchange_status(int status);

// True within out_of_reach_pause of the last exchange with the server of
// server_settings, when that exchange could not reach it.
bool server_out_of_reach_lately();

// Forgets what was noted, for tests that point the client at a new server.
void forget_reachability();

// The clock the pause is measured on: the steady clock, unless a test passes
// one of its own (nullptr goes back to the steady clock).
using ReachabilityClock = std::chrono::steady_clock::time_point (*)();
void set_reachability_clock(ReachabilityClock clock);

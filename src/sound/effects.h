// The game's sound effects, made from nothing but arithmetic at start-up: a
// blip of its own pitch for each cookie type, the hit, the high score and the
// press of a menu button.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sound {

enum class Effect { grow, shrink, speed, slow, reverse, hit, high_score, menu_press };
const std::size_t effect_count = 8;

// Mono, 16-bit samples at this rate.
const unsigned sample_rate = 44100;

// The blip of a cookie type (Cookie::CookieTypes); a type beyond the five
// gives the first one's.
Effect cookie_effect(int cookie_type);

// The samples of `effect`: they rise from silence and fall back to it, so the
// effect starts and stops without a click.
std::vector<std::int16_t> render_effect(Effect effect);

} // namespace sound

// The sound effects as the game makes them, sample by sample; no sound card
// needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "effects.h"

namespace sound {
// The effect by its name in the test's name and messages.
void PrintTo(Effect effect, std::ostream *out);
} // namespace sound

namespace {

using sound::Effect;
using Samples = std::vector<std::int16_t>;

const char *const effect_names[] = {"grow",    "shrink", "speed",      "slow",
                                    "reverse", "hit",    "high_score", "menu_press"};

std::string name_of(Effect effect) {
    return effect_names[static_cast<int>(effect)];
}

} // namespace

void sound::PrintTo(Effect effect, std::ostream *out) {
    *out << name_of(effect);
}

namespace {

std::vector<Effect> all_effects() {
    std::vector<Effect> effects;
    for (std::size_t i = 0; i < sound::effect_count; ++i)
        effects.push_back(static_cast<Effect>(i));
    return effects;
}

double milliseconds(const Samples &samples) {
    return 1000.0 * samples.size() / sound::sample_rate;
}

// The largest magnitude in [first, last), as a fraction of full scale.
double peak(const Samples &samples, std::size_t first, std::size_t last) {
    int loudest = 0;
    for (std::size_t i = first; i < last && i < samples.size(); ++i)
        loudest = std::max(loudest, std::abs(static_cast<int>(samples[i])));
    return loudest / 32767.0;
}

// How alike two effects are, from 0 (nothing in common) to 1 (the same
// samples at any loudness): their normalised correlation, the shorter one
// taken as silent after its end.
double likeness(const Samples &a, const Samples &b) {
    double both = 0, a_energy = 0, b_energy = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const double x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        both += x * y;
        a_energy += x * x;
        b_energy += y * y;
    }
    return std::abs(both) / std::sqrt(a_energy * b_energy);
}

// The pitch heard, from the rising zero crossings in the loud first half.
double pitch_hz(const Samples &samples) {
    const std::size_t end = samples.size() / 2;
    int crossings = 0;
    for (std::size_t i = 1; i < end; ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return crossings * static_cast<double>(sound::sample_rate) / end;
}

class EveryEffect : public ::testing::TestWithParam<Effect> {};

// Long enough to hear, short enough not to pile up over quick play; loud
// enough but never clipped; rising from silence and falling back to it, so
// that it neither starts nor stops with a click.
TEST_P(EveryEffect, HasAFittingLengthPeakAndSilentEnds) {
    const Samples samples = sound::render_effect(GetParam());
    EXPECT_GE(milliseconds(samples), 30);
    EXPECT_LE(milliseconds(samples), 600);
    const double loudest = peak(samples, 0, samples.size());
    EXPECT_GE(loudest, 0.3);
    EXPECT_LE(loudest, 0.8);
    const std::size_t one_ms = sound::sample_rate / 1000;
    EXPECT_LT(peak(samples, 0, 2), 0.01) << "the first samples";
    EXPECT_LT(peak(samples, samples.size() - one_ms, samples.size()), 0.01) << "the last 1 ms";
    EXPECT_EQ(sound::render_effect(GetParam()), samples) << "the same every time";
}

INSTANTIATE_TEST_SUITE_P(Effects, EveryEffect, ::testing::ValuesIn(all_effects()),
                         [](const ::testing::TestParamInfo<Effect> &info) {
                             return name_of(info.param);
                         });

TEST(Effects, NoTwoSoundAlike) {
    const std::vector<Effect> effects = all_effects();
    for (std::size_t i = 0; i < effects.size(); ++i)
        for (std::size_t j = i + 1; j < effects.size(); ++j)
            EXPECT_LT(likeness(sound::render_effect(effects[i]), sound::render_effect(effects[j])),
                      0.5)
                << name_of(effects[i]) << " and " << name_of(effects[j]);
}

// Each cookie type has a pitch of its own, at least a semitone (6 %) from
// every other, and each type sounds its own blip.
TEST(Effects, EachCookieTypeHasItsOwnPitch) {
    std::vector<double> pitches;
    for (int type = 0; type < 5; ++type) {
        EXPECT_EQ(static_cast<int>(sound::cookie_effect(type)), type);
        pitches.push_back(pitch_hz(sound::render_effect(sound::cookie_effect(type))));
        EXPECT_GT(pitches.back(), 200) << "type " << type;
        EXPECT_LT(pitches.back(), 2000) << "type " << type;
    }
    for (std::size_t i = 0; i < pitches.size(); ++i)
        for (std::size_t j = i + 1; j < pitches.size(); ++j)
            EXPECT_GT(std::max(pitches[i], pitches[j]) / std::min(pitches[i], pitches[j]), 1.059)
                << "types " << i << " (" << pitches[i] << " Hz) and " << j << " (" << pitches[j]
                << " Hz)";
}

} // namespace

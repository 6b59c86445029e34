#include "effects.h"

#include <algorithm>
#include <cmath>

namespace sound {

namespace {

const double pi = 3.14159265358979323846;

// Samples from -1 to 1, before they are scaled to 16 bits.
using Wave = std::vector<double>;

std::size_t samples_for(double seconds) {
    return static_cast<std::size_t>(std::lround(seconds * sample_rate));
}

// A quick rise, then a fall to a thousandth (-60 dB) at `length` seconds.
double envelope(double t, double length) {
    const double attack = 0.004;
    if (t < attack)
        return t / attack;
    return std::exp(-6.9 * (t - attack) / (length - attack));
}

// A tone from `start` seconds on whose pitch glides from `from_hz` to `to_hz`,
// with its second harmonic at `bright` of the first.
struct Note {
    double start, seconds, from_hz, to_hz, bright;
};

void add_note(Wave &wave, const Note &note) {
    const std::size_t first = samples_for(note.start), count = samples_for(note.seconds);
    wave.resize(std::max(wave.size(), first + count));
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double progress = static_cast<double>(i) / count;
        const double hz = note.from_hz * std::pow(note.to_hz / note.from_hz, progress);
        phase += 2 * pi * hz / sample_rate;
        const double level = envelope(static_cast<double>(i) / sample_rate, note.seconds);
        wave[first + i] += level * (std::sin(phase) + note.bright * std::sin(2 * phase));
    }
}

// White noise from a generator of its own: the game's random numbers belong
// to the rounds, which must play the same when they are re-played.
void add_noise(Wave &wave, double seconds, double loudness) {
    const std::size_t count = samples_for(seconds);
    wave.resize(std::max(wave.size(), count));
    std::uint32_t state = 0x9e3779b9u;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double white = state / 2147483648.0 - 1.0;
        wave[i] += loudness * envelope(static_cast<double>(i) / sample_rate, seconds) * white;
    }
}

// Fades the last 3 ms out to silence, scales the loudest sample to `peak` of
// full scale and rounds to 16 bits.
std::vector<std::int16_t> finish(Wave wave, double peak) {
    const std::size_t fade = std::min(wave.size(), samples_for(0.003));
    for (std::size_t i = 0; i < fade; ++i)
        wave[wave.size() - 1 - i] *= static_cast<double>(i) / fade;
    double loudest = 0;
    for (double sample : wave)
        loudest = std::max(loudest, std::abs(sample));
    const double scale = loudest > 0 ? peak * 32767 / loudest : 0;
    std::vector<std::int16_t> samples(wave.size());
    for (std::size_t i = 0; i < wave.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(wave[i] * scale));
    return samples;
}

// The cookies' blips climb a pentatonic scale from C5, each gliding up a
// little as it fades.
const double cookie_pitches[] = {523.25, 587.33, 659.26, 783.99, 880.00};

std::vector<std::int16_t> cookie_blip(double hz) {
    Wave wave;
    add_note(wave, {0, 0.12, hz, hz * 1.06, 0.3});
    return finish(wave, 0.5);
}

// A falling growl over a burst of noise, rough from soft clipping.
std::vector<std::int16_t> hit() {
    Wave wave;
    add_note(wave, {0, 0.38, 220, 55, 0.5});
    add_noise(wave, 0.12, 0.6);
    for (double &sample : wave)
        sample = std::tanh(2.5 * sample);
    return finish(wave, 0.7);
}

// C major climbing to the octave, the last note held longest.
std::vector<std::int16_t> high_score() {
    Wave wave;
    add_note(wave, {0.00, 0.20, 523.25, 523.25, 0.25});
    add_note(wave, {0.09, 0.20, 659.26, 659.26, 0.25});
    add_note(wave, {0.18, 0.20, 783.99, 783.99, 0.25});
    add_note(wave, {0.27, 0.30, 1046.50, 1046.50, 0.25});
    return finish(wave, 0.6);
}

// A short, soft tick.
std::vector<std::int16_t> menu_press() {
    Wave wave;
    add_note(wave, {0, 0.045, 1320, 1320, 0.2});
    return finish(wave, 0.4);
}

} // namespace

Effect cookie_effect(int cookie_type) {
    if (cookie_type < 0 || cookie_type > static_cast<int>(Effect::reverse))
        return Effect::grow;
    return static_cast<Effect>(cookie_type);
}

std::vector<std::int16_t> render_effect(Effect effect) {
    switch (effect) {
    case Effect::hit:
        return hit();
    case Effect::high_score:
        return high_score();
    case Effect::menu_press:
        return menu_press();
    default:
        return cookie_blip(cookie_pitches[static_cast<int>(effect)]);
    }
}

} // namespace sound

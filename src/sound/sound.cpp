#include "sound.h"

#include <AL/alc.h>
#include <SFML/Audio.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "settings.h"

namespace sound {

namespace {

// Effects overlap: a cookie eaten while the last one still sounds.
const std::size_t voice_count = 8;

struct Output {
    std::array<sf::SoundBuffer, effect_count> buffers;
    std::array<sf::Sound, voice_count> voices;
    std::size_t next_voice = 0;
    int volume = -1; // what the listener was last given
};

// Null while there is no sound: before start(), or without an audio device.
std::unique_ptr<Output> output;
bool started = false;
bool is_muted = false;

// While it lives, whatever is written to stderr goes nowhere. The audio
// libraries write a line of their own for each way to a device they try and
// find closed (ALSA, OpenAL Soft, SFML: a dozen lines on a machine without a
// sound card); the game says in one line what became of them instead.
class StderrHeld {
  public:
    StderrHeld() {
        flush();
        saved = dup(STDERR_FILENO);
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && nowhere >= 0)
            dup2(nowhere, STDERR_FILENO);
        if (nowhere >= 0)
            close(nowhere);
    }
    StderrHeld(const StderrHeld &) = delete;
    StderrHeld &operator=(const StderrHeld &) = delete;
    ~StderrHeld() {
        flush();
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
    }

  private:
    static void flush() {
        sf::err().flush();
        std::cerr.flush();
        std::fflush(stderr);
    }
    int saved = -1;
};

// SFML gives no sign of a device it failed to open (it goes on and fails at
// every call), so the device is tried first, and SFML only used after.
bool audio_device_opens() {
    ALCdevice *device = alcOpenDevice(nullptr);
    if (!device)
        return false;
    alcCloseDevice(device);
    return true;
}

std::unique_ptr<Output> open_output() {
    auto made = std::make_unique<Output>();
    for (std::size_t i = 0; i < effect_count; ++i) {
        const std::vector<std::int16_t> samples = render_effect(static_cast<Effect>(i));
        if (!made->buffers[i].loadFromSamples(samples.data(), samples.size(), 1, sample_rate))
            return nullptr;
    }
    return made;
}

void set_listener_volume() {
    const int wanted = is_muted ? 0 : std::clamp(settings.volume, lowest_volume, highest_volume);
    if (wanted == output->volume)
        return;
    sf::Listener::setGlobalVolume(static_cast<float>(wanted));
    output->volume = wanted;
}

} // namespace

bool start() {
    if (started)
        return output != nullptr;
    started = true;
    {
        const StderrHeld quiet;
        if (audio_device_opens())
            output = open_output();
    }
    if (!output) {
        std::fprintf(stderr, "glorbix: no audio device could be opened; the game runs without "
                             "sound\n");
        return false;
    }
    set_listener_volume();
    return true;
}

void play(Effect effect) {
    if (!output || is_muted)
        return;
    set_listener_volume();
    // The voices take turns, so a new effect cuts off the oldest one.
    sf::Sound &voice = output->voices[output->next_voice];
    output->next_voice = (output->next_voice + 1) % voice_count;
    voice.setBuffer(output->buffers[static_cast<std::size_t>(effect)]);
    voice.play();
}

void toggle_mute() {
    is_muted = !is_muted;
    if (output)
        set_listener_volume();
}

bool muted() {
    return is_muted;
}

std::size_t voices_playing() {
    if (!output)
        return 0;
    return static_cast<std::size_t>(
        std::count_if(output->voices.begin(), output->voices.end(), [](const sf::Sound &voice) {
            return voice.getStatus() == sf::Sound::Playing;
        }));
}

} // namespace sound

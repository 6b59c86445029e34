// The game's sound with and without an audio device. Which one there is comes
// from the environment the test is run in (see CMakeLists.txt): each run takes
// its own suite, since the device is opened once per program.
#include <gtest/gtest.h>

#include <SFML/Audio/Listener.hpp>
#include <SFML/System/Sleep.hpp>
#include <string>

#include "settings.h"
#include "sound.h"

namespace {

using sound::Effect;

void play_every_effect() {
    for (std::size_t i = 0; i < sound::effect_count; ++i)
        sound::play(static_cast<Effect>(i));
}

// Until every effect has played to its end: well under a second, unless they
// never end.
void wait_for_silence() {
    for (int waited = 0; sound::voices_playing() > 0 && waited < 10000; waited += 20)
        sf::sleep(sf::milliseconds(20));
    ASSERT_EQ(sound::voices_playing(), 0u) << "effects still sound after 10 s";
}

int lines_in(const std::string &text) {
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// A machine without a sound card: the audio libraries' own complaints are
// held back, and the game says in one line that it runs silently.
TEST(NoAudioDevice, OneLineOnStderrThenSilence) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sound::start());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_in(said), 1) << said;
    EXPECT_NE(said.find("no audio device"), std::string::npos) << said;

    testing::internal::CaptureStderr();
    play_every_effect();
    sound::toggle_mute();
    play_every_effect();
    sound::toggle_mute();
    EXPECT_FALSE(sound::start());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sound::voices_playing(), 0u);
}

// A device that takes the sound and plays it nowhere: the game is quiet on
// stderr, plays at the volume of the settings, and F8 silences it.
TEST(AudioDevice, PlaysAtTheSettingsVolumeAndMutes) {
    settings.volume = 60;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sound::start());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FLOAT_EQ(sf::Listener::getGlobalVolume(), 60.f);

    sound::play(Effect::high_score);
    EXPECT_EQ(sound::voices_playing(), 1u);
    play_every_effect();
    EXPECT_GE(sound::voices_playing(), 2u) << "effects sound over each other";

    settings.volume = 25; // as the Options screen changes it
    sound::play(Effect::menu_press);
    EXPECT_FLOAT_EQ(sf::Listener::getGlobalVolume(), 25.f);
    settings.volume = 250;
    sound::play(Effect::menu_press);
    EXPECT_FLOAT_EQ(sf::Listener::getGlobalVolume(), 100.f) << "at most 100";

    sound::toggle_mute();
    EXPECT_TRUE(sound::muted());
    EXPECT_FLOAT_EQ(sf::Listener::getGlobalVolume(), 0.f) << "what still sounds falls silent";
    wait_for_silence();
    sound::play(Effect::hit);
    EXPECT_EQ(sound::voices_playing(), 0u) << "nothing new starts while muted";

    sound::toggle_mute();
    EXPECT_FALSE(sound::muted());
    EXPECT_FLOAT_EQ(sf::Listener::getGlobalVolume(), 100.f);
    sound::play(Effect::hit);
    EXPECT_EQ(sound::voices_playing(), 1u);
    settings.volume = 60;
}

} // namespace

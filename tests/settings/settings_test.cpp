// The settings: their text read and written, the file on disk, the keys by
// name and the rule that no key has two actions, and which server the game
// talks to. No window is opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "key_names.h"
#include "server_address.h"
#include "server_choice.h"
#include "settings.h"
#include "settings_file.h"

namespace {

namespace fs = std::filesystem;
using K = sf::Keyboard;

// Hands the text to read_settings_text with a callback that collects every complaint in the order
// it is made. The parsed settings are assigned to the caller's Settings, so one call gives a test
// both the result and what was said about the text.
std::vector<std::string> complaints_about(const std::string &text, Settings &read) {
    std::vector<std::string> complaints;
    read = read_settings_text(text, [&](const std::string &c) { complaints.push_back(c); });
    return complaints;
}

// Compares the key of every action over action::count entries, then the switches, the volume, the
// server and the certificate path, the fields these tests set and read.
bool same_settings(const Settings &a, const Settings &b) {
    return std::equal(a.keys, a.keys + action::count, b.keys) &&
           a.cookie_symbols == b.cookie_symbols && a.volume == b.volume &&
           a.fullscreen == b.fullscreen && a.server == b.server && a.ca_file == b.ca_file;
}

// ---- the text ----

TEST(SettingsText, EverySettingIsReadFromItsLine) {
    Settings read;
    // The text mixes CRLF and LF endings, comment lines starting with # and ;, a section header, a
    // blank line and spaces around names and values. None of these may cause a complaint. "S",
    // "ON" and "yes" show that key names and switches are read regardless of case or wording.
    const std::vector<std::string> complaints =
        complaints_about("# a comment\r\n"
                         "; another\n"
                         "[glorbix]\n"
                         "\n"
                         "  key_up = w  \n"
                         "key_down=S\n"
                         "key_left = A\n"
                         "key_right = D\n"
                         "key_pause = space\n"
                         "cookie_symbols = ON\r\n"
                         "volume = 0\n"
                         "fullscreen = yes\n"
                         "server = https://scores.example.org:8443/\n"
                         "ca_file = ~/ca.pem\n",
                         read);
    // The streamed message is only evaluated when the expectation fails, that is when complaints
    // is not empty, so front() always has an element to return.
    EXPECT_TRUE(complaints.empty()) << complaints.front();
    // The array follows the numbering of action, where right comes before left: index 2 holds D
    // from key_right and index 3 holds A from key_left.
    const K::Key keys[action::count] = {K::W, K::S, K::D, K::A, K::Space};
    EXPECT_TRUE(std::equal(keys, keys + action::count, read.keys));
    EXPECT_TRUE(read.cookie_symbols);
    // Zero is the lower end of the accepted range, so it is read as given and not replaced by the
    // default of 60.
    EXPECT_EQ(read.volume, 0);
    EXPECT_TRUE(read.fullscreen);
    EXPECT_EQ(read.server, "https://scores.example.org:8443/");
    // The tilde stays in the stored setting. Turning it into the home folder is left to
    // expanded_path, tested at the end.
    EXPECT_EQ(read.ca_file, "~/ca.pem");
}

TEST(SettingsText, NothingGivenMeansTheDefaults) {
    Settings read;
    // An empty text makes no complaint and leaves every field as a fresh Settings has it.
    EXPECT_TRUE(complaints_about("", read).empty());
    EXPECT_TRUE(same_settings(read, Settings()));
    // The defaults: the game as it always was.
    EXPECT_EQ(read.keys[action::up], K::Up);
    EXPECT_EQ(read.keys[action::pause], K::P);
    EXPECT_FALSE(read.cookie_symbols);
    EXPECT_EQ(read.volume, 60);
    EXPECT_FALSE(read.fullscreen);
    EXPECT_EQ(read.server, "");
    EXPECT_EQ(read.ca_file, "");
}

// One malformed line per row. The complaint field only has to appear somewhere in the message,
// because the message also holds the line number and the quoted value.
struct MalformedCase {
    const char *name;
    const char *line;
    const char *complaint; // a part of the one complaint
};

// gtest calls this to print a parameter in failure output and test listings, so a case is shown by
// its name and not as raw bytes of the struct.
void PrintTo(const MalformedCase &c, std::ostream *out) {
    *out << c.name;
}

class MalformedValue : public testing::TestWithParam<MalformedCase> {};

// One complaint, naming the line, and that setting at its default while the
// others of the file still count.
TEST_P(MalformedValue, GivesOneComplaintAndTheDefault) {
    const MalformedCase &c = GetParam();
    Settings read;
    const std::vector<std::string> complaints =
        complaints_about(std::string("key_right = L\n") + c.line + "\nvolume_typo\n", read);
    ASSERT_EQ(complaints.size(), 2u);
    // rfind from position 0 only matches at the start, so this checks that the complaint begins
    // with the line number.
    EXPECT_EQ(complaints[0].rfind("line 2: ", 0), 0u) << complaints[0];
    EXPECT_NE(complaints[0].find(c.complaint), std::string::npos) << complaints[0];
    EXPECT_EQ(complaints[1], "line 3: not \"name = value\"; the line is left out");
    // Only key_right differs from the defaults. The malformed setting must be back at its default,
    // and the good first line must still count.
    Settings expected;
    expected.keys[action::right] = K::L;
    EXPECT_TRUE(same_settings(read, expected)) << c.line;
}

// Most messages end by naming the value used instead, such as Up, P, Left, 60 or off. The
// twenty-digit volume is larger than a 64-bit integer can hold, so it has to be rejected and not
// wrap around into the range. The escape byte in a name is shown as "?".
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedValue,
    testing::Values(
        MalformedCase{"unknown_key", "key_up = Wiggle", "is not the name of a key; Up is used"},
        MalformedCase{"reserved_key", "key_pause = escape", "Escape keeps a job of its own; P"},
        MalformedCase{"reserved_o", "key_down = O", "O keeps a job of its own; Down is used"},
        MalformedCase{"empty_key", "key_left =", "is not the name of a key; Left is used"},
        MalformedCase{"volume_word", "volume = loud", "not a whole number from 0 to 100; 60"},
        MalformedCase{"volume_high", "volume = 101", "not a whole number from 0 to 100"},
        MalformedCase{"volume_negative", "volume = -1", "not a whole number from 0 to 100"},
        MalformedCase{"volume_fraction", "volume = 50.5", "not a whole number from 0 to 100"},
        MalformedCase{"volume_huge", "volume = 99999999999999999999", "not a whole number"},
        MalformedCase{"switch_word", "cookie_symbols = maybe", "neither on nor off; off is used"},
        MalformedCase{"switch_empty", "fullscreen =", "neither on nor off"},
        MalformedCase{"server_scheme", "server = ftp://example.org", "the default server"},
        MalformedCase{"server_port", "server = http://example.org:99999", "is not an address"},
        MalformedCase{"ca_relative", "ca_file = certs/ca.pem", "not a path from / or ~/"},
        MalformedCase{"control_character", "ca_file = /tmp/a\tb", "holds control characters"},
        MalformedCase{"unknown_name", "colour = blue", "no setting is called \"colour\""},
        // What a line on stderr quotes: 60 characters at most, no control
        // characters.
        MalformedCase{
            "long_value_cut",
            "volume = 9999999999999999999999999999999999999999999999999999999999999999999999",
            "volume \"999999999999999999999999999999999999999999999999999999999999...\" is not"},
        MalformedCase{"control_character_in_name", "col\033[2Jour = blue",
                      "no setting is called \"col?[2Jour\""},
        MalformedCase{"no_name", "= 5", "no setting is called \"\""}),
    [](const testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

// Two actions on one key cannot both work: every key goes back to its
// default, with one complaint.
TEST(SettingsText, AKeyGivenTwiceLeavesEveryKeyAtItsDefault) {
    // W goes to both up and down. The whole conflict brings one complaint, not one per line, and
    // volume on a later line is still read.
    Settings read;
    const std::vector<std::string> complaints =
        complaints_about("key_up = W\nkey_down = W\nvolume = 10\n", read);
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_EQ(complaints[0], "a key is given to two actions; every key is the default");
    // Every key is compared with a fresh Settings, not only the two that clashed.
    EXPECT_TRUE(std::equal(read.keys, read.keys + action::count, Settings().keys));
    EXPECT_EQ(read.volume, 10);
    // The defaults of keys the file left alone count as given too.
    EXPECT_EQ(complaints_about("key_up = Down\n", read).size(), 1u);
}

TEST(SettingsText, WhatIsWrittenIsReadBackTheSame) {
    // Each key differs from its default, among them a modifier, a punctuation key and F12. The
    // certificate path holds a space, so values with spaces must be written and read back whole.
    Settings written;
    written.keys[action::up] = K::Numpad8;
    written.keys[action::down] = K::Num2;
    written.keys[action::left] = K::LShift;
    written.keys[action::right] = K::Semicolon;
    written.keys[action::pause] = K::F12;
    written.cookie_symbols = true;
    written.volume = 100;
    written.fullscreen = true;
    written.server = "http://127.0.0.1:9000";
    written.ca_file = "/home/ann/my certificates/ca.pem";
    // Both a changed Settings and the defaults must survive settings_text followed by
    // read_settings_text without a complaint.
    for (const Settings &settings_written : {written, Settings()}) {
        Settings read;
        const std::string text = settings_text(settings_written);
        EXPECT_TRUE(complaints_about(text, read).empty()) << text;
        EXPECT_TRUE(same_settings(read, settings_written)) << text;
    }
}

// ---- keys ----

TEST(KeyNames, EveryKeyIsReadBackFromItsName) {
    // Every code below KeyCount needs a name other than "Unknown" that reads back to that same
    // code. Two keys sharing a name would make one of them fail here.
    for (int code = 0; code < K::KeyCount; ++code) {
        const K::Key key = static_cast<K::Key>(code);
        const std::string name = key_name(key);
        EXPECT_NE(name, "Unknown") << code;
        K::Key read = K::Unknown;
        EXPECT_TRUE(key_from_name(name, read)) << name;
        EXPECT_EQ(read, key) << name;
    }
    K::Key read = K::A;
    // Names are matched regardless of case.
    EXPECT_TRUE(key_from_name("pAgEdOwN", read));
    EXPECT_EQ(read, K::PageDown);
    // The fourth name is "A" followed by a NUL byte, two characters long. A comparison that
    // stopped at the NUL would take it for "A". "Num10" and "F16" lie past the ends of their
    // numbered ranges.
    const std::string bad_names[] = {"", "Unknown", "AA", std::string("A\0", 2), "Num10", "F16"};
    for (const std::string &bad : bad_names)
        EXPECT_FALSE(key_from_name(bad, read)) << bad;
    // No failed lookup writes to the out parameter, so it still holds PageDown from the last
    // success.
    EXPECT_EQ(read, K::PageDown) << "left alone";
}

TEST(KeyBindings, AKeyTakenFromAnotherActionSwapsTheTwo) {
    Settings keys;
    // give_key returns -1 when no other action lost its key. Otherwise it returns the index of the
    // action whose key was taken.
    EXPECT_EQ(give_key(keys, action::up, K::W), -1) << "a free key";
    EXPECT_EQ(keys.keys[action::up], K::W);
    // Left's key given to Up: Left takes Up's W.
    EXPECT_EQ(give_key(keys, action::up, K::Left), action::left);
    EXPECT_EQ(keys.keys[action::up], K::Left);
    EXPECT_EQ(keys.keys[action::left], K::W);
    // Giving an action the key it already has changes nothing and reports no other action.
    EXPECT_EQ(give_key(keys, action::up, K::Left), -1) << "its own key again";
    EXPECT_EQ(keys.keys[action::up], K::Left);

    // Each reserved key, Unknown among them, is refused. The return is still -1, the same as for a
    // free key, so only the unchanged P shows the refusal.
    for (K::Key reserved :
         {K::Escape, K::Enter, K::Backspace, K::O, K::M, K::F8, K::F11, K::Unknown}) {
        EXPECT_TRUE(key_reserved(reserved)) << key_name(reserved);
        EXPECT_EQ(give_key(keys, action::pause, reserved), -1);
        EXPECT_EQ(keys.keys[action::pause], K::P) << key_name(reserved);
    }
    EXPECT_FALSE(key_reserved(K::P));
    EXPECT_FALSE(key_reserved(K::Space));
}

// ---- the file ----

class SettingsFile : public testing::Test {
  protected:
    // Each test gets its own temporary folder as XDG_CONFIG_HOME. settings and settings_path are
    // shared globals, so the path is worked out again here and settings is reset.
    void SetUp() override {
        char pattern[] = "/tmp/glorbix-settings-test-XXXXXX";
        // mkdtemp fills in the X characters in place, so pattern then holds the path of the folder
        // it made.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        folder_ = home_ + "/glorbix";
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        configure_settings_from_environment();
        ASSERT_EQ(settings_path, folder_ + "/settings.ini");
        settings = Settings();
    }
    // Removes the folder and clears both globals, so later suites start with no path and the
    // defaults.
    void TearDown() override {
        fs::remove_all(home_);
        settings = Settings();
        settings_path.clear();
    }

    void write_file(const std::string &text) {
        // The folder is given mode 0700 by hand because create_directories follows the umask, and
        // a folder others can write is not read.
        fs::create_directories(folder_);
        chmod(folder_.c_str(), 0700);
        std::ofstream(settings_path, std::ios::binary) << text;
    }

    // load_settings(), and what it said on stderr, line by line.
    static std::vector<std::string> load_and_listen() {
        // Captures stderr around load_settings and splits it at each newline. A last piece without
        // a newline is dropped: "a\nb\n" gives "a" and "b".
        testing::internal::CaptureStderr();
        load_settings();
        const std::string said = testing::internal::GetCapturedStderr();
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = said.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(said.substr(start, end - start));
        return lines;
    }

    static std::string read_file(const std::string &path) {
        std::ifstream file(path, std::ios::binary);
        // Reads the whole file in binary mode, so bytes are compared exactly as stored.
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string home_;
    std::string folder_;
};

TEST_F(SettingsFile, NoFileGivesTheDefaultsSilently) {
    // Stands for a value left by an earlier load. A missing file must bring the defaults back, not
    // keep it.
    settings.volume = 5; // from an earlier load
    EXPECT_TRUE(load_and_listen().empty());
    EXPECT_TRUE(same_settings(settings, Settings()));
}

TEST_F(SettingsFile, ItsValuesAreLoadedAndFaultsTold) {
    write_file("key_pause = Space\nvolume = 70\nfullscreen = sometimes\n");
    const std::vector<std::string> said = load_and_listen();
    ASSERT_EQ(said.size(), 1u);
    // The message holds the program name, the file path and the line number, then the value and
    // what is used instead.
    EXPECT_EQ(said[0], "glorbix: the settings file " + settings_path +
                           ", line 3: fullscreen \"sometimes\" is neither on nor off; off is used");
    EXPECT_EQ(settings.keys[action::pause], K::Space);
    EXPECT_EQ(settings.volume, 70);
}

// Many faults: ten lines, then one for the rest.
TEST_F(SettingsFile, ManyFaultsAreToldInElevenLines) {
    std::string text;
    for (int i = 0; i < 25; ++i)
        text += "volume = " + std::to_string(200 + i) + "\n";
    write_file(text);
    const std::vector<std::string> said = load_and_listen();
    ASSERT_EQ(said.size(), 11u);
    EXPECT_NE(said[9].find("line 10: volume \"209\""), std::string::npos) << said[9];
    EXPECT_EQ(said[10],
              "glorbix: the settings file " + settings_path + " has 15 more faults like those");
    // No line gave a valid volume, so the default stays.
    EXPECT_EQ(settings.volume, 60);
}

// Anything at the place that is not a plain text file: one line, every
// setting at its default, and nothing followed, waited for or changed.
TEST_F(SettingsFile, WhatIsNotASettingsFileGivesOneLineAndTheDefaults) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
        const char *why;
    };
    const std::string elsewhere = home_ + "/elsewhere.ini";
    // The link's target asks for volume 10. Had the link been followed, same_settings would fail,
    // and the last check shows the target was not changed.
    std::ofstream(elsewhere) << "volume = 10\n";
    // Each case builds something at settings_path, and why is the part of the message it must
    // bring. The binary case writes 11 bytes ending in a NUL. The large case is 100 KiB of '#', so
    // only its size can reject it.
    const Case cases[] = {
        {"a link", [&](const std::string &at) { fs::create_symlink(elsewhere, at); },
         "is not a regular file"},
        {"a named pipe", [](const std::string &at) { mkfifo(at.c_str(), 0600); },
         "is not a regular file"},
        {"a folder", [](const std::string &at) { fs::create_directory(at); },
         "is not a regular file"},
        {"binary",
         [](const std::string &at) { std::ofstream(at) << std::string("volume = 1\0", 11); },
         "is not text"},
        {"too large",
         [](const std::string &at) { std::ofstream(at) << std::string(100 * 1024, '#'); },
         "is larger than a settings file can be"},
    };
    for (const Case &c : cases) {
        // The folder is made again each round so that one case's leftover never meets the next.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        chmod(folder_.c_str(), 0700);
        c.make(settings_path);
        const std::vector<std::string> said = load_and_listen();
        ASSERT_EQ(said.size(), 1u) << c.name;
        EXPECT_EQ(said[0], "glorbix: the settings file " + settings_path + " " + c.why +
                               "; the default settings are used")
            << c.name;
        EXPECT_TRUE(same_settings(settings, Settings())) << c.name;
    }
    EXPECT_EQ(read_file(elsewhere), "volume = 10\n");
}

// Another user could point the game at their own server and certificates.
TEST_F(SettingsFile, AFolderOthersCanWriteIsNotRead) {
    write_file("volume = 10\n");
    // The file itself is valid. Only the folder's mode, opened to 0777 after writing, keeps volume
    // from becoming 10.
    chmod(folder_.c_str(), 0777);
    const std::vector<std::string> said = load_and_listen();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "glorbix: the folder " + folder_ +
                           " of the settings file can be written by other users; the default "
                           "settings are used");
    EXPECT_EQ(settings.volume, 60);
}

TEST_F(SettingsFile, SavingMakesAPrivateFolderAndAFileOfThePlayersAlone) {
    settings.keys[action::up] = K::I;
    settings.volume = 35;
    // Saving has to create the folder with mode 0700 and the file with mode 0600. lstat looks at
    // the path itself, so a link there would fail S_ISREG.
    ASSERT_TRUE(save_settings());
    struct stat seen;
    ASSERT_EQ(stat(folder_.c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(settings_path.c_str(), &seen), 0);
    EXPECT_TRUE(S_ISREG(seen.st_mode));
    EXPECT_EQ(seen.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(settings_path), settings_text(settings));
    // Nothing else is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);

    // Resetting before loading shows that the saved text reads back to the same keys and volume.
    settings = Settings();
    EXPECT_TRUE(load_and_listen().empty());
    EXPECT_EQ(settings.keys[action::up], K::I);
    EXPECT_EQ(settings.volume, 35);
}

// The file is replaced, never written through a link at its place.
TEST_F(SettingsFile, SavingReplacesALinkInsteadOfFollowingIt) {
    const std::string elsewhere = home_ + "/elsewhere.ini";
    std::ofstream(elsewhere) << "not to be touched\n";
    fs::create_directories(folder_);
    chmod(folder_.c_str(), 0700);
    // A link sits where the file goes. Saving must leave its target untouched and put a regular
    // file in its place.
    fs::create_symlink(elsewhere, settings_path);
    ASSERT_TRUE(save_settings());
    EXPECT_EQ(read_file(elsewhere), "not to be touched\n");
    EXPECT_FALSE(fs::is_symlink(settings_path));
    EXPECT_EQ(read_file(settings_path), settings_text(settings));
}

TEST_F(SettingsFile, WhatCannotBeSavedIsToldAndLosesNothing) {
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *said;
    };
    // Each case sets up a place where saving fails. save_settings must return false and print
    // exactly one line containing the expected phrase.
    const Case cases[] = {
        {"a folder others can write",
         [&] {
             write_file("volume = 10\n");
             chmod(folder_.c_str(), 0777);
         },
         "can be written by other users; the settings are not kept"},
        {"a file where the folder goes", [&] { std::ofstream(folder_) << "volume = 10\n"; },
         "is not a folder; the settings are not kept"},
        {"a file above the folder",
         [&] {
             std::ofstream(home_ + "/file") << "";
             // A regular file named "file" lies on the way to the folder, so making the folder
             // fails. "Not a directory" is the system's text for that error.
             settings_path = home_ + "/file/glorbix/settings.ini";
         },
         "cannot be made: Not a directory"},
    };
    settings.volume = 90;
    // Kept so each round, and the check after the loop, can restore the path the third case
    // changes.
    const std::string path = settings_path;
    for (const Case &c : cases) {
        fs::remove_all(folder_);
        settings_path = path;
        c.make();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_settings()) << c.name;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << ": " << said;
    }
    // The folder others can write still holds the file as it was.
    settings_path = path;
    // Replays the first case to show the file it finds is left as it was. The stderr of this save
    // is captured only to keep it off the output.
    fs::remove_all(folder_);
    write_file("volume = 10\n");
    chmod(folder_.c_str(), 0777);
    testing::internal::CaptureStderr();
    save_settings();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(settings_path), "volume = 10\n");
}

TEST(SettingsPath, FollowsXdgConfigHomeThenHomeAndIgnoresRelativeFolders) {
    // HOME is saved and restored at the end because the cases change it. If it was unset, it is
    // set to empty afterwards.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        const char *config_home; // nullptr: unset
        const char *home;
        std::string path;
    };
    // XDG_CONFIG_HOME is used only when it is absolute. Relative or empty, it falls back to
    // .config under HOME. A relative or unset HOME gives no path at all.
    const Case cases[] = {
        {"/cfg", "/home/ann", "/cfg/glorbix/settings.ini"},
        {nullptr, "/home/ann", "/home/ann/.config/glorbix/settings.ini"},
        {"relative", "/home/ann", "/home/ann/.config/glorbix/settings.ini"},
        {"", "/home/ann", "/home/ann/.config/glorbix/settings.ini"},
        {nullptr, "relative", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        c.config_home ? setenv("XDG_CONFIG_HOME", c.config_home, 1) : unsetenv("XDG_CONFIG_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        settings_path.clear();
        testing::internal::CaptureStderr();
        configure_settings_from_environment();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(settings_path, c.path);
        // Something is printed exactly when no path results, and nothing when one is found.
        EXPECT_EQ(said.empty(), !c.path.empty()) << said;
    }
    settings_path.clear();
    testing::internal::CaptureStderr();
    // With no path, saving fails and says so instead of writing anywhere.
    EXPECT_FALSE(save_settings()) << "no path, nothing kept";
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    setenv("HOME", home.c_str(), 1);
}

// ---- the server ----

class ServerChoice : public testing::Test {
  protected:
    // Clears the three environment variables and both globals. TearDown runs the same steps, so a
    // GLORBIX_SERVER set by one test never reaches another.
    void SetUp() override {
        unsetenv("GLORBIX_SERVER");
        unsetenv("GLORBIX_CA_FILE");
        unsetenv("GLORBIX_TIMEOUT");
        settings = Settings();
        server_settings = ServerSettings();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ServerChoice, TheEnvironmentWinsOverTheSettings) {
    // With no environment variable set, the address from the settings decides the scheme, host and
    // port.
    settings.server = "https://from-settings.example:8443";
    configure_server_from_environment_and_settings();
    EXPECT_TRUE(server_settings.https);
    EXPECT_EQ(server_settings.host, "from-settings.example");
    EXPECT_EQ(server_settings.port, 8443);

    server_settings = ServerSettings();
    // The environment variable wins over the still-set settings.server, and
    // server_named_by_environment reports where the choice came from.
    setenv("GLORBIX_SERVER", "http://from-environment:9000", 1);
    configure_server_from_environment_and_settings();
    EXPECT_TRUE(server_named_by_environment());
    EXPECT_FALSE(server_settings.https);
    EXPECT_EQ(server_settings.host, "from-environment");

    server_settings = ServerSettings();
    settings.server.clear();
    unsetenv("GLORBIX_SERVER");
    // With neither source set, the default local server on port 8357 is used.
    configure_server_from_environment_and_settings();
    EXPECT_EQ(server_settings.host, "127.0.0.1");
    EXPECT_EQ(server_settings.port, 8357);
}

// A certificate file of the settings that cannot be used: a line naming the
// setting and its file, and the system's certificates alone.
TEST_F(ServerChoice, AnUnusableCertificateFileOfTheSettingsIsNamedAsSuch) {
    // A path is set so the message can name the settings file. It is cleared at the end because
    // settings_path is shared.
    settings_path = "/home/ann/.config/glorbix/settings.ini";
    settings.ca_file = "/nonexistent/ca.pem";
    testing::internal::CaptureStderr();
    configure_server_from_environment_and_settings();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "glorbix: ca_file in /home/ann/.config/glorbix/settings.ini \"/nonexistent/ca.pem\" "
              "cannot be read; only the system's certificates are trusted in this run\n");
    EXPECT_EQ(server_settings.extra_certificates, "");
    settings_path.clear();
}

TEST_F(ServerChoice, AChosenAddressOrCertificateFileChangesNothingWhenUnusable) {
    // An address with no port leaves port at 0.
    ASSERT_TRUE(use_server_address("https://scores.example.org"));
    EXPECT_EQ(server_settings.host, "scores.example.org");
    EXPECT_EQ(server_settings.port, 0);
    // A refused scheme leaves the earlier choice in place.
    EXPECT_FALSE(use_server_address("gopher://scores.example.org"));
    EXPECT_EQ(server_settings.host, "scores.example.org");
    // An empty address goes back to the default local server over plain http.
    ASSERT_TRUE(use_server_address(""));
    EXPECT_EQ(server_settings.host, "127.0.0.1");
    EXPECT_FALSE(server_settings.https);

    // The marker shows that a failing certificate file keeps the earlier certificates. An empty
    // path succeeds and clears them.
    server_settings.extra_certificates = "kept";
    std::string problem;
    EXPECT_FALSE(use_certificate_file("/nonexistent/ca.pem", problem));
    EXPECT_EQ(problem, "cannot be read");
    EXPECT_EQ(server_settings.extra_certificates, "kept");
    EXPECT_TRUE(use_certificate_file("", problem));
    EXPECT_EQ(server_settings.extra_certificates, "");
}

TEST(ExpandedPath, ATildeIsTheHomeFolder) {
    // Only a leading "~/" is replaced by HOME. An absolute path, or a tilde followed by a name, is
    // returned as it is.
    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(expanded_path("~/ca.pem"), "/home/ann/ca.pem");
    EXPECT_EQ(expanded_path("/etc/ca.pem"), "/etc/ca.pem");
    EXPECT_EQ(expanded_path("~ann/ca.pem"), "~ann/ca.pem");
}

} // namespace

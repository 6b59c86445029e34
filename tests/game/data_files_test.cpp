// Where the game finds its font: GLORBIX_DATA_DIR, the installed data folder
// beside the program, the source tree, data/ under the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "data_files.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder that goes with the test.
class ScratchFolder {
  public:
    ScratchFolder() {
        char name[] = "/tmp/glorbix-data-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

// Puts a copy of the game's font in `folder` under the name the game looks for.
void put_font(const fs::path &folder) {
    fs::create_directories(folder);
    fs::copy_file(GLORBIX_TEST_FONT, folder / "chiser.ttf");
}

// An installation: the program's folder and the data folder beside it.
struct Installation {
    fs::path program, data;
};
Installation install_into(const fs::path &prefix) {
    const fs::path program = prefix / "games";
    fs::create_directories(program);
    return {program, (program / GLORBIX_DATADIR_FROM_GAME).lexically_normal()};
}

// Runs `body` with the working directory at `folder`.
template <typename Body> void inside(const fs::path &folder, Body body) {
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    body();
    fs::current_path(before);
}

} // namespace

TEST(DataFiles, EachPlaceIsUsedWhenTheOnesBeforeItLackTheFont) {
    if (!*GLORBIX_SOURCE_DATA_DIR)
        GTEST_SKIP() << "built with GLORBIX_FIND_SOURCE_DATA off";
    ScratchFolder scratch;
    const Installation installed = install_into(scratch.path() / "usr");
    const fs::path named = scratch.path() / "named";
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directories(named);
    fs::create_directories(elsewhere / "data");

    inside(elsewhere, [&] {
        sf::Font font;
        // Nothing but the source tree has it: a run from the build tree.
        std::vector<std::string> folders = data_folders(named.c_str(), installed.program);
        EXPECT_EQ(load_font(font, "chiser.ttf", folders), GLORBIX_SOURCE_DATA_DIR);
        EXPECT_TRUE(font.getInfo().family.size() > 0);

        put_font(elsewhere / "data"); // the working directory's data/ comes after the source tree
        EXPECT_EQ(load_font(font, "chiser.ttf", folders), GLORBIX_SOURCE_DATA_DIR);
        put_font(installed.data);
        EXPECT_EQ(load_font(font, "chiser.ttf", folders), installed.data);
        put_font(named);
        EXPECT_EQ(load_font(font, "chiser.ttf", folders), named);

        // Unset or empty, GLORBIX_DATA_DIR is no place; without a program
        // folder there is no installed one.
        for (const char *unset : {static_cast<const char *>(nullptr), ""}) {
            folders = data_folders(unset, "");
            ASSERT_EQ(folders.size(), 2u);
            EXPECT_EQ(folders[0], GLORBIX_SOURCE_DATA_DIR);
            EXPECT_EQ(folders[1], "data");
        }
    });
}

TEST(DataFiles, AFileThatIsNoFontIsPassedOver) {
    ScratchFolder scratch;
    std::ofstream(scratch.path() / "chiser.ttf") << "not a font";
    const fs::path second = scratch.path() / "second";
    put_font(second);
    sf::Font font;
    EXPECT_EQ(load_font(font, "chiser.ttf", {scratch.path(), second}), second);
}

TEST(DataFiles, AMissingFontGivesOneLineNamingEveryPlace) {
    ScratchFolder scratch;
    const Installation installed = install_into(scratch.path() / "usr");
    inside(scratch.path(), [&] {
        sf::Font font;
        const std::vector<std::string> folders = {(scratch.path() / "named").string(),
                                                  installed.data.string(), "data"};
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_font(font, "chiser.ttf", folders), "");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "glorbix: cannot find chiser.ttf; looked in " +
                            (scratch.path() / "named").string() + ", " + installed.data.string() +
                            " and " + (scratch.path() / "data").string() +
                            "; the game runs without its texts\n");
    });
}

TEST(DataFiles, TheRunningProgramsFolderIsKnown) {
    EXPECT_EQ(fs::path(running_program_folder()), fs::path(GLORBIX_TEST_PROGRAM).parent_path());
}

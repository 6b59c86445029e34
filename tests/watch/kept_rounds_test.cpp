// The player's last rounds on disk: the newest 20 kept, each file a round
// that re-plays, in folders only the player can change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kept_rounds.h"
#include "scripted_player.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class KeptRounds : public testing::Test {
  protected:
    void SetUp() override {
        char made[] = "/tmp/glorbix-kept-rounds-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        home_ = made;
        rounds_folder = (home_ / "glorbix" / "rounds").string();
    }
    void TearDown() override {
        rounds_folder.clear();
        fs::remove_all(home_);
    }

    // The names in the rounds folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const fs::directory_entry &entry : fs::directory_iterator(rounds_folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    static WatchableRound round_number(std::uint32_t index) {
        const PlayedRound played =
            play_scripted_round(seed_of_round(index), style_of_round(index), index);
        WatchableRound round;
        round.score = played.score;
        round.origin = RoundOrigin{played.seed, index}; // as if after earlier rounds
        round.log = played.log;
        return round;
    }

    fs::path home_;
};

TEST_F(KeptRounds, KeepsTheNewestTwentyInAPrivateFolder) {
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < 23; ++i) {
        paths.push_back(keep_round(round_number(i)));
        ASSERT_FALSE(paths.back().empty()) << "round " << i;
    }
    const std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), max_kept_rounds) << "and no temporary file is left";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const bool kept = i >= paths.size() - max_kept_rounds;
        EXPECT_EQ(fs::exists(paths[i]), kept) << "round " << i << ": " << paths[i];
        EXPECT_EQ(fs::path(paths[i]).parent_path(), fs::path(rounds_folder));
    }
    // The name of the newest sorts last: it is the one a new round pushes
    // out last.
    EXPECT_EQ(left.back(), fs::path(paths.back()).filename().string());

    for (const fs::path &folder : {fs::path(rounds_folder), fs::path(rounds_folder).parent_path()})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all)
            << folder;

    // What the files hold is the round, with the draws before it.
    WatchableRound read;
    std::string reason;
    ASSERT_TRUE(read_watchable_round(read_file(paths.back()), RoundSource::file, read, reason))
        << reason;
    EXPECT_EQ(read.origin.draws_before, 22u);
    EXPECT_EQ(read.score, round_number(22).score);
}

TEST_F(KeptRounds, ARoundIsWrittenAgainWithItsName) {
    WatchableRound round = round_number(4);
    const std::string path = keep_round(round);
    ASSERT_FALSE(path.empty());
    round.name = "Bea";
    EXPECT_TRUE(rewrite_kept_round(path, round));
    WatchableRound read;
    std::string reason;
    ASSERT_TRUE(read_watchable_round(read_file(path), RoundSource::file, read, reason)) << reason;
    EXPECT_EQ(read.name, "Bea");
    EXPECT_EQ(names().size(), 1u);

    // A file another game has dropped meanwhile is not made again.
    fs::remove(path);
    EXPECT_TRUE(rewrite_kept_round(path, round));
    EXPECT_FALSE(fs::exists(path));

    // A link in its place is not followed: what it points at stays as it was.
    const fs::path elsewhere = home_ / "elsewhere";
    std::ofstream(elsewhere) << "not a round\n";
    fs::create_symlink(elsewhere, path);
    EXPECT_TRUE(rewrite_kept_round(path, round));
    EXPECT_EQ(read_file(elsewhere), "not a round\n");
    EXPECT_TRUE(fs::is_symlink(path));
}

// A folder another user could change is not written in; the player is told.
TEST_F(KeptRounds, NothingIsWrittenInAFolderOthersCanChange) {
    fs::create_directories(rounds_folder);
    chmod(rounds_folder.c_str(), 0777);
    testing::internal::CaptureStderr();
    EXPECT_EQ(keep_round(round_number(1)), "");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("can be written by other users; the round is not kept"), std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(names().empty());
}

// A round longer than the log's caps cannot be written as a watchable round.
TEST_F(KeptRounds, ARoundOverTheCapsIsNotKept) {
    WatchableRound round;
    round.log.frames = protocol::max_round_frames + 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(keep_round(round), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("it is not kept"), std::string::npos);
    EXPECT_TRUE(names().empty());
}

} // namespace

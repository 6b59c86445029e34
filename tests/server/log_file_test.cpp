// The log file of the real binary while it runs: deleted or moved aside, a
// rotation that cannot be done, and SIGHUP (what logrotate sends).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "request_log.h"
#include "server_harness.h"

namespace {

namespace fs = std::filesystem;

const char *const get_scores = "/games/glorbix/get_scores.php";

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int lines_in(const std::string &text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Asks for the board until `log` holds the line `wanted`, for `seconds` at
// most: a request line unless something else is wanted.
bool shows_up(ChildServer &server, const std::string &log, double seconds,
              const std::string &wanted = std::string(" GET ") + get_scores + " 200 ") {
    auto client = server.client();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        client.Get(get_scores);
        if (read_file(log).find(wanted) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < give_up);
    return false;
}

// The server looks at its log's path now and then; far longer than that is
// allowed for a busy machine.
const double patience_seconds = 15;

struct Mishap {
    const char *what;
    std::function<void(const std::string &log)> apply;
};

TEST(LogFile, ADeletedOrMovedLogIsReopenedAtItsPath) {
    const Mishap mishaps[] = {
        {"deleted", [](const std::string &log) { fs::remove(log); }},
        {"moved aside", [](const std::string &log) { fs::rename(log, log + ".old"); }},
        {"moved aside, a new file in its place",
         [](const std::string &log) {
             fs::rename(log, log + ".old");
             std::ofstream(log).close();
         }},
    };
    for (const Mishap &mishap : mishaps) {
        SCOPED_TRACE(mishap.what);
        TestDatabase database;
        TempDir dir;
        std::string log = dir.file("server.log");
        ChildServer server(database.location(), log);
        ASSERT_TRUE(shows_up(server, log, patience_seconds));
        mishap.apply(log);
        EXPECT_TRUE(shows_up(server, log, patience_seconds)) << read_file(log);
        if (fs::exists(log + ".old")) { // the lines from before stay where they went
            EXPECT_NE(read_file(log + ".old").find("listening on"), std::string::npos);
        }
        EXPECT_EQ(server.stop_politely(), 0);
        EXPECT_NE(read_file(log).find("stopped"), std::string::npos);
        EXPECT_EQ(read_file(log + ".stderr"), "");
    }
}

TEST(LogFile, ARotationThatFailsLeavesTheFileAtTwiceTheLimitWithOneLineOnStandardError) {
    TestDatabase database;
    TempDir dir;
    std::string log = dir.file("server.log");
    // The older files' names are taken by folders that hold something: no
    // rename can take their place, not even root's.
    for (const char *older : {".1", ".2"})
        fs::create_directories(log + older + "/kept");
    // A log from before, close to twice the size at which it is rotated:
    // room for the start-up lines and a few requests.
    const std::uintmax_t limit = 2 * scoreserver::log_rotation_bytes;
    {
        std::ofstream earlier(log);
        const std::string line(99, 'x');
        for (std::uintmax_t size = 0; size + 100 <= limit - 4096; size += 100)
            earlier << line << '\n';
    }
    ChildServer server(database.location(), log, {}, ChildServer::Log::appended);
    auto client = server.client();
    for (int i = 0; i < 200; ++i) // some 12 KB of request lines
        ASSERT_NO_FATAL_FAILURE(check_status(client.Get(get_scores), 200));
    // Request lines are written a little after their answers; the note on
    // standard error comes with the first line that does not fit.
    auto give_up =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(patience_seconds);
    while (read_file(log + ".stderr").empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    EXPECT_LE(fs::file_size(log), limit);
    EXPECT_GT(fs::file_size(log), limit - 4096); // it was written until then
    std::string errors = read_file(log + ".stderr");
    EXPECT_EQ(lines_in(errors), 1) << errors;
    EXPECT_NE(errors.find(log), std::string::npos) << errors;
    EXPECT_EQ(server.stop_politely(), 0);
    EXPECT_LE(fs::file_size(log), limit);
}

TEST(LogFile, SighupReopensTheLogAndTheServerGoesOn) {
    TestDatabase database;
    TempDir dir;
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log);
    ASSERT_TRUE(shows_up(server, log, patience_seconds));
    // What logrotate does: move the file aside, then send SIGHUP.
    fs::rename(log, log + ".1");
    ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
    EXPECT_TRUE(shows_up(server, log, patience_seconds, "log reopened on SIGHUP"))
        << read_file(log + ".stderr");
    EXPECT_TRUE(shows_up(server, log, patience_seconds));
    EXPECT_EQ(read_file(log + ".1").find("SIGHUP"), std::string::npos);
    EXPECT_EQ(server.stop_politely(), 0);
    EXPECT_NE(read_file(log).find("stopping on SIGTERM"), std::string::npos);
}

} // namespace

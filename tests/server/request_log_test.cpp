// The request log: its lines, and the file that is rotated by size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "request_log.h"
#include "server_harness.h"

namespace {

using namespace scoreserver;

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(RequestLog, ALineHasTheFiguresAndNothingThatBreaksTheLine) {
    std::string line = request_line("GET", "/a b\nc\x01", 404, 1.234);
    EXPECT_NE(line.find(" GET /a?b?c? 404 1.23 ms"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(request_line("", "", 400, 0).find(" - - 400 0.00 ms"), std::string::npos);
}

TEST(RequestLog, AFileIsRotatedBySizeAndOnlyTwoOlderFilesAreKept) {
    TempDir dir;
    std::string path = dir.file("server.log");
    std::string error;
    ASSERT_TRUE(log_to_file(path, error, 100, 2)) << error;
    const std::string line(39, 'x'); // 40 bytes with its line end: two fit in 100
    for (int i = 0; i < 9; ++i)
        log_line(line.substr(0, 38) + std::to_string(i % 10));
    log_to_standard_error();

    // Nine lines, two to a file: the newest in the file, then .1, then .2;
    // the four lines before those were dropped.
    EXPECT_EQ(read_file(path), line.substr(0, 38) + "8\n");
    EXPECT_EQ(read_file(path + ".1"), line.substr(0, 38) + "6\n" + line.substr(0, 38) + "7\n");
    EXPECT_EQ(read_file(path + ".2"), line.substr(0, 38) + "4\n" + line.substr(0, 38) + "5\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".3"));

    // A restarted server appends to what is there, and counts it: the
    // second line passes 100 bytes.
    ASSERT_TRUE(log_to_file(path, error, 100, 2)) << error;
    log_line(line);
    EXPECT_EQ(read_file(path), line.substr(0, 38) + "8\n" + line + "\n");
    log_line(line);
    log_to_standard_error();
    EXPECT_EQ(read_file(path + ".1"), line.substr(0, 38) + "8\n" + line + "\n");
    EXPECT_EQ(read_file(path), line + "\n");
}

TEST(RequestLog, ARotationThatFailsIsTriedAgainOnlyAfterAWhileAndTheFileStopsAtTwiceTheLimit) {
    const std::string line(39, 'x'); // 40 bytes with its line end
    // Retried on the next line, or not within the test.
    for (auto retry_every : {std::chrono::seconds(0), std::chrono::seconds(3600)}) {
        SCOPED_TRACE(retry_every.count());
        TempDir dir;
        std::string path = dir.file("server.log");
        // Folders that hold something take the older files' names: no
        // rename can take their place.
        std::filesystem::create_directories(path + ".1/kept");
        std::string error;
        ASSERT_TRUE(log_to_file(path, error, 100, 1, retry_every)) << error;
        for (int i = 0; i < 8; ++i)
            log_line(line);
        // Five lines make 200 bytes, twice the limit; the rest were dropped.
        EXPECT_EQ(std::filesystem::file_size(path), 200u);

        std::filesystem::remove_all(path + ".1");
        log_line(line);
        log_to_standard_error();
        if (retry_every.count() == 0) {
            EXPECT_EQ(std::filesystem::file_size(path + ".1"), 200u);
            EXPECT_EQ(read_file(path), "glorbix-server: 3 log lines were dropped while " + path +
                                           " could not be rotated\n" + line + "\n");
        } else {
            EXPECT_EQ(std::filesystem::file_size(path), 200u);
            EXPECT_FALSE(std::filesystem::exists(path + ".1"));
        }
    }
}

TEST(RequestLog, QueuedRequestLinesComeOutInOrderBeforeTheNextLineAndByThemselves) {
    TempDir dir;
    std::string path = dir.file("server.log");
    std::string error;
    ASSERT_TRUE(log_to_file(path, error)) << error;
    log_request("request 1");
    log_request("request 2");
    log_line("a note"); // the queued lines go out first
    EXPECT_EQ(read_file(path), "request 1\nrequest 2\na note\n");

    // Without anything else logged, the log's thread writes them soon.
    log_request("request 3");
    for (int tries = 0; tries < 500 && read_file(path).find("request 3") == std::string::npos;
         ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(path), "request 1\nrequest 2\na note\nrequest 3\n");
    log_to_standard_error();
}

TEST(RequestLog, AFileThatCannotBeOpenedIsRefused) {
    std::string error;
    EXPECT_FALSE(log_to_file("/nonexistent-dir/server.log", error));
    EXPECT_NE(error.find("/nonexistent-dir/server.log"), std::string::npos) << error;
}

} // namespace

// --name-denylist against the real binary: which names are refused, the
// list read again on SIGHUP, and a file that cannot be read.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "server_harness.h"

namespace {

namespace fs = std::filesystem;

const char *const send_score = "/games/glorbix/send_score.php";

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// The status send_score answers for `name` (a form-encoded name).
int status_for(ChildServer &server, const std::string &encoded_name) {
    auto client = server.client();
    auto res = post_form(client, send_score, "name=" + encoded_name + "&score=7");
    return res ? res->status : -1;
}

// The whole line of the log, past its first `from` bytes, that holds
// `wanted`, once it is there; "" when it does not come within a request
// timeout.
std::string logged(const std::string &log, const std::string &wanted, std::size_t from = 0) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string text = read_file(log);
        std::size_t at = text.find(wanted, std::min(from, text.size()));
        if (at != std::string::npos) {
            std::size_t begin = text.rfind('\n', at);
            begin = begin == std::string::npos ? 0 : begin + 1;
            return text.substr(begin, text.find('\n', at) - begin);
        }
        if (std::chrono::steady_clock::now() > give_up)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(NameDenylist, RefusesWholeWordsInAnyCaseAndWithLookAlikes) {
    TestDatabase database;
    TempDir dir;
    std::string words = dir.file("words");
    write_file(words, "# words no name may have\n"
                      "ass\n"
                      "  Dork \r\n"
                      "\n"
                      "pillock\n");
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log, {"--name-denylist", words});
    struct Case {
        const char *name; // form-encoded
        int status;
    };
    const Case cases[] = {
        {"ass", 422},       {"ASS", 422},      {"my+ass", 422}, // a word among others
        {"ass%21%21", 422},                                     // punctuation ends a word
        {"big_ass", 422},                                       // so does the underscore
        {"4ss", 422},                                           // 4 for a
        {"%40ss", 422},                                         // @ for a
        {"a55", 422},                                           // 5 for s
        {"d0rk", 422}, // a word of the list whose line had spaces and a capital
        {"DORK", 422},      {"p1110ck", 422}, // 1 for i and for l, 0 for o
        {"PiLL0CK", 422},   {"Classic", 200}, // holds the short word, but inside a longer one
        {"Cl4ss1c", 200},                     // the same with look-alikes
        {"Bassist", 200},   {"assassin", 200}, {"dorky", 200},
        {"Anna", 200},      {"", 200}, // Anonymous
        {"%23+ass", 422},              // a name may start like a comment
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_for(server, c.name), c.status);
    }
    auto client = server.client();
    auto refused = post_form(client, send_score, "name=4ss&score=7");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body, "name refused\n");
    // Nothing of a refused name is stored.
    std::multiset<std::string> stored;
    for (const Row &row : database.rows())
        stored.insert(row.name);
    EXPECT_EQ(stored, (std::multiset<std::string>{"Classic", "Cl4ss1c", "Bassist", "assassin",
                                                  "dorky", "Anna", ""}));
}

TEST(NameDenylist, IsReadAgainOnSighupAndKeptWhenTheFileCannotBeRead) {
    TestDatabase database;
    TempDir dir;
    std::string words = dir.file("words");
    write_file(words, "dork\n");
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log, {"--name-denylist", words});
    EXPECT_EQ(status_for(server, "dork"), 422);
    EXPECT_EQ(status_for(server, "nerd"), 200);

    write_file(words, "nerd\n");
    kill(server.pid(), SIGHUP);
    ASSERT_NE(logged(log, "name denylist read on SIGHUP: 1 word"), "");
    EXPECT_EQ(status_for(server, "dork"), 200);
    EXPECT_EQ(status_for(server, "n3rd"), 422);

    // The file gone, or not a denylist: the list read before stays, and one
    // line says why.
    struct Fault {
        const char *what;
        std::function<void()> apply;
        const char *why;
    };
    const Fault faults[] = {
        {"missing", [&] { fs::remove(words); }, ": No such file or directory"},
        {"two words on a line", [&] { write_file(words, "nerd\ngeek squad\n"); },
         " line 2: not one word of letters and digits"},
        {"a directory", [&] { fs::create_directory(words); },
         ": not a regular file of at most 1 MiB"},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.what);
        fs::remove_all(words);
        fault.apply();
        std::size_t from = fs::file_size(log);
        kill(server.pid(), SIGHUP);
        EXPECT_EQ(logged(log, "name denylist", from),
                  "glorbix-server: SIGHUP: cannot read the name denylist " + words + fault.why +
                      "; the 1 word read before stays in force");
        EXPECT_EQ(status_for(server, "nerd"), 422);
        EXPECT_EQ(status_for(server, "geek"), 200);
    }
    EXPECT_EQ(server.stop_politely(), 0);
}

TEST(NameDenylist, AFileThatCannotBeReadStopsTheStart) {
    TestDatabase database;
    TempDir dir;
    std::string words = dir.file("words");
    struct Case {
        const char *what;
        const char *text; // nullptr: no file
        const char *line;
    };
    const Case cases[] = {
        {"missing", nullptr, ": No such file or directory"},
        {"not one word", "dork\nbad-word\n", " line 2: not one word of letters and digits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(words);
        if (c.text)
            write_file(words, c.text);
        ServerRun run = run_server({GLORBIX_SERVER_BINARY, "--port", "0", "--db",
                                    database.location(), "--name-denylist", words},
                                   30);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output,
                  "glorbix-server: cannot read the name denylist " + words + c.line + "\n");
    }
}

} // namespace

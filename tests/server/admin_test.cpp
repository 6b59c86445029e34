// glorbix-server admin through the real binary, on the store of the run,
// beside three servers on the same database: hidden entries and bans reach
// every server within its board cache time, bans by name, address, /24 and
// /64 through a trusted proxy, the audit log after each action, refused
// input changing nothing, names shown escaped, export and import (also from
// one store to the other), backups, and the addresses kept with entries.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sqlite3.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base64url.h"
#include "round_log.h"
#include "scripted_player.h"
#include "server_harness.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The four endpoints the tests call, each relative to a server's own client; `replay.php` is built
// inline in the replay test because it takes the entry id as a query.
const char *const send_score = "/games/glorbix/send_score.php";
const char *const new_round = "/games/glorbix/new_round.php";
const char *const get_scores = "/games/glorbix/get_scores.php";
const char *const is_highscore = "/games/glorbix/is_highscore.php";

// Passed as --board-cache-ms to each of the three servers in start_servers, so a change made
// through admin should reach every board within about this many milliseconds; on_every_server
// polls for it, bounded by `never`.
constexpr int cache_ms = 200;
// What a fault looks like: a change that never reaches a server. A change
// that works shows within the cache time; this bound only ends the wait.
constexpr auto never = 15s;

// Status is the child's exit code, or -1 when it did not exit normally (for example when a signal
// ended it); out and err hold everything it wrote to stdout and stderr.
struct AdminRun {
    int status = -1;
    std::string out, err;
};

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string, since its
// stream iterator starts at end.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `glorbix-server admin --db LOCATION ARGS...`, its output and status.
AdminRun admin(const std::string &location, std::vector<std::string> args) {
    // The child writes to files in this temporary directory, read back only after waitpid, so
    // nothing has to drain a pipe while the child runs.
    TempDir dir;
    // The binary path goes first and becomes argv[0], then "admin", "--db" and the location, then
    // the caller's own arguments.
    args.insert(args.begin(), {GLORBIX_SERVER_BINARY, "admin", "--db", location});
    // argv points into the strings of `args`, so `args` must stay alive and unchanged until execv;
    // the trailing nullptr ends the list as execv requires.
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string out = dir.file("out"), err = dir.file("err");
    // In the child (pid 0) stdout and stderr are moved onto the two files before exec; the parent
    // goes straight on to waitpid.
    pid_t pid = fork();
    if (pid == 0) {
        // O_TRUNC empties a file left by an earlier write, so out and err hold only this run's
        // output.
        dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        unsetenv("SUDO_USER"); // the user is the one running the tests
        execv(GLORBIX_SERVER_BINARY, argv.data());
        // Reached only when execv fails; _exit ends the forked copy of the test program without
        // running its exit handlers, and the parent sees status 127.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status, so -1 stands for it; tests compare the status
    // with 0, 1 or 2.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// The lines of a command's table, header left out, each split at its tabs.
std::vector<std::vector<std::string>> table(const std::string &text) {
    // Returns the rows of the command's output, the first line always dropped as the header; a
    // line with n tabs gives n+1 cells, e.g. "a\tb\t" gives {"a", "b", ""}.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> cells(1);
        for (char c : line) {
            if (c == '\t')
                cells.emplace_back();
            else
                cells.back().push_back(c);
        }
        rows.push_back(cells);
    }
    return rows;
}

// The login name of the real user id, or the id as digits when the password database has no entry;
// compared with the user column of the audit log.
std::string this_user() {
    passwd *entry = getpwuid(getuid());
    return entry ? entry->pw_name : std::to_string(getuid());
}

// A submission as the game sends it, from `client` as a trusted proxy
// names it.
httplib::Result submit(httplib::Client &http, const std::string &name, int score,
                       const std::string &client = "127.0.0.1", const std::string &id = "") {
    // The body is not URL-encoded here, so names must arrive already encoded (the escaping test
    // passes "%1B"); the id is added only when given, leaving an entry without a submission id
    // otherwise.
    std::string body = "name=" + name + "&score=" + std::to_string(score);
    if (!id.empty())
        body += "&id=" + id;
    return http.Post(send_score, {{"X-Forwarded-For", client}}, body,
                     "application/x-www-form-urlencoded");
}

// 32 lowercase hexadecimal digits, zero-padded: n = 300 gives 29 zeros then "12c"; the buffer
// holds 32 digits plus the terminator.
std::string submission_id(int n) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", n);
    return id;
}

// Throws instead of asserting, so it can be called from value-returning helpers and the predicates
// given to on_every_server.
std::string board_text(httplib::Client &http) {
    auto res = http.Get(get_scores);
    if (!res || res->status != 200)
        throw std::runtime_error("no board");
    return res->body;
}

// The "id" of each entry of the "scores" array, in board order; json::at throws on a missing key
// rather than yielding null.
std::vector<std::string> board_ids(httplib::Client &http) {
    std::vector<std::string> ids;
    const json board = json::parse(board_text(http));
    for (const auto &entry : board.at("scores"))
        ids.push_back(entry.at("id"));
    return ids;
}

// True only when the body is exactly "true"; any other 200 answer counts as not qualifying.
bool qualifies(httplib::Client &http, int score) {
    auto res = http.Post(is_highscore, "score=" + std::to_string(score),
                         "application/x-www-form-urlencoded");
    if (!res || res->status != 200)
        throw std::runtime_error("no answer from is_highscore");
    return res->body == "true";
}

// True once `seen` holds on every server; false when it never does.
bool on_every_server(std::vector<std::unique_ptr<ChildServer>> &servers,
                     const std::function<bool(httplib::Client &)> &seen) {
    // One deadline for all servers together, not one per server, so the whole wait is bounded by
    // `never`.
    auto give_up = std::chrono::steady_clock::now() + never;
    // Servers are checked in order and each only until it passes once; an earlier server is not
    // checked again after a later one passes.
    for (auto &server : servers) {
        auto http = server->client();
        while (!seen(http)) {
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    return true;
}

bool contains(const std::vector<std::string> &ids, const std::string &id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The public id of the one entry of that name.
std::string id_of_name(const TestDatabase &database, const std::string &name) {
    return database.value("SELECT public_id FROM scores WHERE name = '" + name + "'");
}

// Members are destroyed in reverse order: the servers stop first, then the temporary directory
// holding their logs is removed, then the database.
class Admin : public ::testing::Test {
  public:
    TestDatabase database;
    TempDir dir;
    std::vector<std::unique_ptr<ChildServer>> servers;

    // Three servers behind a proxy on 127.0.0.1, a board of `top`.
    void start_servers(int top = 10) {
        // Three servers on the one database, each logging to its own serverN.log; tests read
        // server0.log afterwards.
        for (int i = 0; i < 3; ++i)
            servers.push_back(std::make_unique<ChildServer>(
                database.location(), dir.file("server" + std::to_string(i) + ".log"),
                std::vector<std::string>{"--board-cache-ms", std::to_string(cache_ms), "--top",
                                         std::to_string(top), "--trusted-proxy", "127.0.0.1"}));
    }
    AdminRun run(std::vector<std::string> args) { return admin(database.location(), args); }
    // Audit rows as the tests read them: [0] a time, [1] the user, [2] the action, [3] the target,
    // [4] the reason.
    std::vector<std::vector<std::string>> audit() { return table(run({"audit"}).out); }
    // Counts every stored entry, hidden ones included.
    int rows() { return std::stoi(database.value("SELECT COUNT(*) FROM scores")); }
};

TEST_F(Admin, AHiddenEntryLeavesTheBoardAndIsHighscoreOnEveryServerAndComesBackUnhidden) {
    // A board of three, exactly filled by the three submissions below.
    start_servers(3);
    auto http = servers[0]->client();
    for (auto [name, score] : {std::pair{"Forger", 900}, {"Bea", 50}, {"Cal", 40}})
        ASSERT_NO_FATAL_FAILURE(check_status(submit(http, name, score), 200));
    const std::string forged = id_of_name(database, "Forger");
    // With 900, 50 and 40 on a board of three, 30 does not qualify; waiting for every server to
    // agree first means the later switch to qualifying comes from the hide.
    ASSERT_TRUE(on_every_server(servers, [](httplib::Client &c) { return !qualifies(c, 30); }));

    AdminRun hid = run({"hide", forged, "--reason", "forged score"});
    EXPECT_EQ(hid.status, 0) << hid.err;
    EXPECT_EQ(hid.out, "hid entry " + forged + " (Forger, 900)\n");
    // Hiding Forger frees a place on the board of three, so 30 qualifies again.
    EXPECT_TRUE(on_every_server(servers, [&](httplib::Client &c) {
        return !contains(board_ids(c), forged) && qualifies(c, 30);
    }));
    EXPECT_EQ(rows(), 3); // kept
    auto hidden = table(run({"list", "--hidden"}).out);
    ASSERT_EQ(hidden.size(), 1u);
    // Cell [5] is compared with itself, so only the other columns are fixed: rank "-" for a hidden
    // entry, id, name, score, "no", the address the proxy named, and "hidden".
    EXPECT_EQ(hidden[0], (std::vector<std::string>{"-", forged, "Forger", "900", "no", hidden[0][5],
                                                   "127.0.0.1", "hidden"}));
    auto shown = table(run({"list"}).out);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1][0] + shown[1][2], "1Bea"); // ranked as the board is, after the hidden one
    auto noted = audit();
    ASSERT_EQ(noted.size(), 1u);
    // The time in cell [0] is taken from the row itself and only its length is checked below;
    // user, action, target and reason must match exactly.
    EXPECT_EQ(noted[0], (std::vector<std::string>{noted[0][0], this_user(), "hide",
                                                  "entry " + forged, "forged score"}));
    EXPECT_EQ(noted[0][0].size(), 20u) << noted[0][0]; // 2026-01-31T23:59:59Z

    // Hiding an entry already hidden is not an error: status 0, a message, and no new audit line.
    AdminRun again = run({"hide", forged, "--reason", "twice"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("already hidden"), std::string::npos) << again.out;
    EXPECT_EQ(audit().size(), 1u); // nothing happened, nothing noted

    // Unhiding puts Forger back at the top and fills the board again, so 30 stops qualifying.
    AdminRun showed = run({"unhide", forged, "--reason", "it was real"});
    EXPECT_EQ(showed.status, 0) << showed.err;
    EXPECT_TRUE(on_every_server(servers, [&](httplib::Client &c) {
        auto ids = board_ids(c);
        return !ids.empty() && ids.front() == forged && !qualifies(c, 30);
    }));
    auto log = audit();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], (std::vector<std::string>{log[1][0], this_user(), "unhide", "entry " + forged,
                                                "it was real"}));
}

// One ban and the clients it refuses and lets through.
struct BanCase {
    std::vector<std::string> ban;     // after "ban"
    std::vector<std::string> refused; // client addresses
    std::vector<std::string> let_in;  // client addresses
    std::string name = "Dora";        // the name they submit under
    bool tickets_refused = true;      // new_round.php too
};

// Each case is banned, checked on all three servers, then unbanned before the next, so the cases
// cannot affect each other.
TEST_F(Admin, BansByNameAddressAndNetworkAreRefusedWithOneLineOnEveryServer) {
    start_servers();
    const std::vector<BanCase> cases = {
        {{"address", "203.0.113.7"}, {"203.0.113.7", "::ffff:203.0.113.7"}, {"203.0.113.8"}},
        {{"address", "198.51.100.99/24"}, {"198.51.100.77", "198.51.100.0"}, {"198.51.101.77"}},
        {{"address", "2001:db8:1:2::5/64"},
         {"2001:db8:1:2:ffff::1", "2001:db8:1:2::"},
         {"2001:db8:1:3::1", "2001:db8:1::1"}},
        {{"name", "SpamKing"}, {}, {"192.0.2.1"}, "sPaMkInG", false},
    };
    for (const BanCase &c : cases) {
        SCOPED_TRACE(c.ban[1]);
        std::vector<std::string> args = {"ban"};
        args.insert(args.end(), c.ban.begin(), c.ban.end());
        args.insert(args.end(), {"--reason", "abuse"});
        AdminRun banned = run(args);
        ASSERT_EQ(banned.status, 0) << banned.err;
        std::vector<std::string> refused = c.refused;
        if (c.ban[0] == "name")
            refused.push_back("192.0.2.2"); // any address, under the banned name
        for (const std::string &client : refused)
            EXPECT_TRUE(on_every_server(servers, [&](httplib::Client &http) {
                auto res = submit(http, c.name, 5, client);
                return res && res->status == 403 && res->body == "banned\n";
            })) << client;
        // Let-in clients are checked once per server with no waiting, since no ban ever covered
        // them; under the name ban they submit "SpamKing2", which a name ban must not catch.
        for (auto &server : servers) {
            auto http = server->client();
            for (const std::string &client : c.let_in) {
                auto res = submit(http, c.ban[0] == "name" ? "SpamKing2" : c.name, 5, client);
                EXPECT_TRUE(res && res->status == 200) << client;
            }
            // new_round.php takes no name, so it can only be tested against an address ban; the
            // name case has no refused addresses and skips this.
            if (!c.refused.empty()) {
                auto ticket = http.Post(new_round, {{"X-Forwarded-For", c.refused[0]}}, "",
                                        "application/x-www-form-urlencoded");
                ASSERT_TRUE(ticket);
                EXPECT_EQ(ticket->status, 403);
            }
        }
        std::vector<std::string> unban = {"unban"};
        unban.insert(unban.end(), c.ban.begin(), c.ban.end());
        ASSERT_EQ(run(unban).status, 0);
        EXPECT_TRUE(on_every_server(servers, [&](httplib::Client &http) {
            auto res = submit(http, c.name, 5, refused[0]);
            return res && res->status == 200;
        }));
    }
    // Each ban and unban noted, with the value as kept.
    std::vector<std::string> noted;
    // Action, kind with value, and reason joined by spaces; an unban gives no reason, hence the
    // trailing space in the expected lines.
    for (const auto &line : audit())
        noted.push_back(line[2] + " " + line[3] + " " + line[4]);
    EXPECT_EQ(noted, (std::vector<std::string>{
                         "ban address 203.0.113.7 abuse", "unban address 203.0.113.7 ",
                         "ban address 198.51.100.0/24 abuse", "unban address 198.51.100.0/24 ",
                         "ban address 2001:db8:1:2::/64 abuse", "unban address 2001:db8:1:2::/64 ",
                         "ban name spamking abuse", "unban name spamking "}));
    // The log names the client the proxy named, and a refused submission stored nothing.
    std::string log = read_file(dir.file("server0.log"));
    EXPECT_NE(log.find("send_score.php 403"), std::string::npos);
    // The /64 case's first refused client, with "-" for both the submission and the entry because
    // the submission was refused.
    EXPECT_NE(log.find(" ms 2001:db8:1:2:ffff::1 submission=- entry=-"), std::string::npos) << log;
}

TEST_F(Admin, ABanWithHideEntriesHidesWhatItCoversAndTheLogNamesEachSubmission) {
    start_servers();
    auto http = servers[0]->client();
    ASSERT_NO_FATAL_FAILURE(
        check_status(submit(http, "Near", 70, "198.51.100.7", submission_id(1)), 200));
    ASSERT_NO_FATAL_FAILURE(check_status(submit(http, "Same", 60, "198.51.100.200"), 200));
    ASSERT_NO_FATAL_FAILURE(check_status(submit(http, "Far", 50, "198.51.101.7"), 200));
    const std::string near = id_of_name(database, "Near");
    AdminRun banned =
        run({"ban", "address", "198.51.100.0/24", "--reason", "bot farm", "--hide-entries"});
    EXPECT_EQ(banned.status, 0) << banned.err;
    // Two entries hidden: Near and Same, the two that lie in the /24.
    EXPECT_EQ(banned.out, "banned address 198.51.100.0/24; hid 2 entries\n");
    EXPECT_TRUE(on_every_server(servers, [&](httplib::Client &c) {
        return board_ids(c) == std::vector<std::string>{id_of_name(database, "Far")};
    }));
    auto log = audit();
    // One line for the ban, then one hide per covered entry, each hide's reason naming the ban and
    // its reason.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0][2] + " " + log[0][3], "ban address 198.51.100.0/24");
    EXPECT_EQ(log[1][2] + log[2][2], "hidehide");
    EXPECT_EQ(log[1][4], "with the ban of address 198.51.100.0/24: bot farm");
    auto bans = table(run({"bans"}).out);
    ASSERT_EQ(bans.size(), 1u);
    // Cell [2] is left out of the comparison; kind, value and reason must match.
    EXPECT_EQ(bans[0][0] + " " + bans[0][1] + " " + bans[0][3], "address 198.51.100.0/24 bot farm");

    // The log is read only after server0 has stopped.
    servers[0]->stop_politely();
    std::string lines = read_file(dir.file("server0.log"));
    EXPECT_NE(lines.find("send_score.php 200"), std::string::npos);
    // The line of Near's submission ends with the client address, the submission id it sent and
    // the public id of the entry it made.
    EXPECT_NE(
        lines.find(" ms 198.51.100.7 submission=" + submission_id(1) + " entry=" + near + "\n"),
        std::string::npos)
        << lines;
}

TEST_F(Admin, RefusedInputGetsOneLineAndStatusTwoAndChangesNothing) {
    start_servers(1);
    auto http = servers[0]->client();
    ASSERT_NO_FATAL_FAILURE(check_status(submit(http, "Ann", 10), 200));
    const std::string ann = id_of_name(database, "Ann");
    // The one ban and its audit line are the baseline that the checks after the loop expect to
    // find unchanged.
    ASSERT_EQ(run({"ban", "name", "Troll", "--reason", "names"}).status, 0);
    std::ofstream(dir.file("bad.jsonl"))
        << "{\"type\":\"glorbix-export\",\"version\":1}\n"
        << "{\"type\":\"ban\",\"kind\":\"name\",\"value\":\"newban\",\"reason\":\"r\","
           "\"since\":\"2026-01-01T00:00:00Z\"}\n"
        << "{\"type\":\"entry\",\"id\":\"0123456789abcdef\",\"submission\":null,\"name\":\"X\","
           "\"score\":-4,\"submitted\":\"2026-01-01T00:00:00Z\",\"hidden\":false,"
           "\"address\":null,\"round\":null,\"seed\":null,\"rules\":null,\"log\":null}\n";
    // Each argument list must be refused; they cover unknown and malformed ids, missing or
    // multi-line reasons, bad addresses and prefixes, bad names, an unknown ban kind, unbanning
    // what was never banned, bad or misplaced options, an unknown command and bad import files.
    const std::vector<std::vector<std::string>> refused = {
        {"hide", "0123456789abcdef", "--reason", "r"}, // no such entry
        {"hide", "NOT-AN-ID", "--reason", "r"},
        {"hide", ann}, // no reason
        {"hide", ann, "--reason", "two\nlines"},
        {"ban", "address", "203.0.113.300", "--reason", "r"},
        {"ban", "address", "203.0.113.0/16", "--reason", "r"},
        {"ban", "address", "2001:db8::/48", "--reason", "r"},
        {"ban", "name", "", "--reason", "r"},
        {"ban", "name", "ThisNameIsFarTooLongForAny", "--reason", "r"},
        {"ban", "host", "x", "--reason", "r"},
        {"ban", "name", "Bob"}, // no reason
        {"unban", "name", "NeverBanned"},
        {"list", "--top", "zero"},
        {"list", "--reason", "r"},
        {"frobnicate"},
        {"import", dir.file("bad.jsonl")}, // its third line
        {"import", dir.file("missing.jsonl")},
    };
    for (const auto &args : refused) {
        AdminRun r = run(args);
        // Status 2, nothing on stdout and exactly one line on stderr; rfind with position 0 checks
        // that the line starts with the program's prefix.
        EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("glorbix-server admin: ", 0), 0u) << r.err;
    }
    // The message names the file, the line number and the field at fault.
    EXPECT_NE(run({"import", dir.file("bad.jsonl")}).err.find("bad.jsonl:3: \"score\""),
              std::string::npos);
    EXPECT_EQ(audit().size(), 1u); // the one ban
    EXPECT_EQ(table(run({"bans"}).out).size(), 1u);
    EXPECT_EQ(database.value("SELECT hidden FROM scores"), "0");
    EXPECT_EQ(rows(), 1);
    // A database file that does not exist is not made.
    AdminRun missing = admin(dir.file("typo.db"), {"list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(std::ifstream(dir.file("typo.db")).good());
}

TEST_F(Admin, NamesAreListedWithTheirControlCharactersEscaped) {
    start_servers(1);
    auto http = servers[0]->client();
    // Decoded by the form encoding into E, an escape byte, "[2Jvil", a tab, "x" and a backslash.
    ASSERT_NO_FATAL_FAILURE(check_status(submit(http, "E%1B%5B2Jvil%09x%5C", 10), 200));
    AdminRun listed = run({"list"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    auto rows = table(listed.out);
    ASSERT_EQ(rows.size(), 1u);
    // The escape and tab bytes are shown as \x1b and \x09, and the backslash is doubled, so the
    // cell holds no raw control byte.
    EXPECT_EQ(rows[0][2], "E\\x1b[2Jvil\\x09x\\\\");
    // Banning the raw name with --hide-entries matches and hides the stored entry, and the bans
    // list escapes the name as well.
    ASSERT_EQ(run({"ban", "name", "E\x1b[2Jvil\tx\\", "--reason", "r", "--hide-entries"}).status,
              0);
    EXPECT_EQ(run({"bans"}).out.find('\x1b'), std::string::npos);
    EXPECT_EQ(database.value("SELECT hidden FROM scores"), "1");
}

// A verified round of the scripted player, stored through `http`.
void store_verified(TestDatabase &database, httplib::Client &http, const std::string &name,
                    int id) {
    // The ticket gives the round and its seed, the seed as a decimal string.
    auto ticket = json::parse(http.Post(new_round, "", "application/x-www-form-urlencoded")->body);
    const std::string round = ticket.at("round");
    std::uint32_t seed =
        static_cast<std::uint32_t>(std::stoul(ticket.at("seed").get<std::string>()));
    PlayedRound played;
    // The first number of choices, counting up from 1, whose scripted round has `hit` set decides
    // the played round.
    for (std::uint32_t choices = 1;
         !(played = play_scripted_round(seed, PlayStyle{}, choices)).hit;)
        ++choices;
    database.run("UPDATE tickets SET issued_at = issued_at - 3600000 WHERE round = '" + round +
                 "'");
    // The round log is encoded and then base64url-encoded into the form; the request also carries
    // the ticket's round and a submission id.
    check_status(http.Post(send_score,
                           "name=" + name + "&score=" + std::to_string(played.score) +
                               "&id=" + submission_id(id) + "&round=" + round +
                               "&log=" + base64url_encode(protocol::encode_round_log(played.log)),
                           "application/x-www-form-urlencoded"),
                 200);
}

TEST_F(Admin, AHiddenVerifiedEntryIsNoLongerReplayed) {
    start_servers(1);
    auto http = servers[0]->client();
    ASSERT_NO_FATAL_FAILURE(store_verified(database, http, "Verified", 1));
    const std::string id = id_of_name(database, "Verified");
    const std::string replay = "/games/glorbix/replay.php?id=" + id;
    ASSERT_NO_FATAL_FAILURE(check_status(http.Get(replay), 200));
    // Hide needs a reason, but unhide is accepted without one; the replay is 404 only while the
    // entry is hidden.
    ASSERT_EQ(run({"hide", id, "--reason", "offensive name"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(check_status(http.Get(replay), 404));
    ASSERT_EQ(run({"unhide", id}).status, 0);
    ASSERT_NO_FATAL_FAILURE(check_status(http.Get(replay), 200));
}

// Ties, a hidden entry, a verified one and an unverified one after it, an
// entry without a submission id, a ban and an open ticket.
void fill(TestDatabase &database, httplib::Client &http) {
    // Six ties at 100, each from its own address and with its own submission id; with NoId, Top,
    // Verified and Late that makes the 10 entries that move_and_compare expects.
    for (int i = 0; i < 6; ++i)
        check_status(submit(http, "Tie" + std::to_string(i), 100, "198.51.100." + std::to_string(i),
                            submission_id(100 + i)),
                     200);
    check_status(submit(http, "NoId", 100), 200);
    check_status(submit(http, "Top", 500, "127.0.0.1", submission_id(200)), 200);
    store_verified(database, http, "Verified", 300);
    check_status(submit(http, "Late", 1, "127.0.0.1", submission_id(400)), 200);
    // This ticket is never used, so the export has an open ticket to carry.
    http.Post(new_round, "", "application/x-www-form-urlencoded"); // left open
    const std::string top = id_of_name(database, "Top");
    // Failures throw, since fill returns nothing and is called inside ASSERT_NO_THROW.
    if (admin(database.location(), {"hide", top, "--reason", "r"}).status != 0 ||
        admin(database.location(), {"ban", "address", "203.0.113.0/24", "--reason", "r"}).status !=
            0)
        throw std::runtime_error("admin failed");
}

struct Served {
    std::string body, etag;
};

// The board and its tag as a server on `location` answers them.
Served served(const std::string &location, const TempDir &dir, const std::string &log) {
    // A server of its own with a board of 20, large enough to show every visible entry of fill,
    // stopped again when this function returns.
    ChildServer server(location, dir.file(log), {"--top", "20"});
    auto http = server.client();
    auto res = http.Get(get_scores);
    if (!res || res->status != 200)
        throw std::runtime_error("no board");
    return {res->body, res->get_header_value("ETag")};
}

// Exports `from`, imports into `to` (twice: the second adds nothing), and
// compares what servers answer on each.
void move_and_compare(const TestDatabase &from, const TestDatabase &to, const TempDir &dir) {
    // The file name holds both store kinds, so each direction of the move test writes its own
    // file.
    const std::string file =
        dir.file(name_of(from.kind()) + "-to-" + name_of(to.kind()) + ".jsonl");
    AdminRun exported = admin(from.location(), {"export", file});
    ASSERT_EQ(exported.status, 0) << exported.err;
    AdminRun imported = admin(to.location(), {"import", file});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // With fill's data: 10 entries and 1 ban imported the first time, 0 and 0 the second.
    EXPECT_EQ(imported.out.rfind("imported 10 entries and 1 bans", 0), 0u) << imported.out;
    AdminRun repeated = admin(to.location(), {"import", file});
    ASSERT_EQ(repeated.status, 0) << repeated.err;
    EXPECT_EQ(repeated.out.rfind("imported 0 entries and 0 bans", 0), 0u) << repeated.out;
    EXPECT_EQ(to.value("SELECT COUNT(*) FROM scores"), "10");

    // One server on each database, one after the other; the boards and their ETags must be
    // identical.
    Served before = served(from.location(), dir, "from.log"),
           after = served(to.location(), dir, "to.log");
    EXPECT_EQ(after.body, before.body);
    EXPECT_EQ(after.etag, before.etag);
    // What the board does not show came along too.
    for (const char *query :
         {"SELECT COUNT(*) FROM scores WHERE hidden = 1", "SELECT COUNT(*) FROM tickets",
          "SELECT value FROM bans", "SELECT log FROM scores WHERE name = 'Verified'",
          "SELECT address FROM scores WHERE name = 'Tie3'",
          "SELECT COUNT(*) FROM scores WHERE log IS NOT NULL OR seed IS NOT NULL",
          "SELECT submission_id FROM scores WHERE name = 'Top'"})
        EXPECT_EQ(to.value(query), from.value(query)) << query;
    // The same export again, byte for byte, from the same store (the other
    // writes times with its own precision).
    if (from.kind() == to.kind()) {
        // "-" writes the export to stdout, compared byte for byte with the file written earlier.
        EXPECT_EQ(admin(to.location(), {"export", "-"}).out, read_file(file));
    }
}

TEST_F(Admin, ExportThenImportIntoAnEmptyDatabaseGivesTheSameBoardAndAddsNothingTheSecondTime) {
    start_servers(1);
    auto http = servers[0]->client();
    ASSERT_NO_THROW(fill(database, http));
    TestDatabase empty;
    move_and_compare(database, empty, dir);
}

// The move from SQLite to PostgreSQL and back, and the other way round.
// Runs in the PostgreSQL pass, which has a PostgreSQL server.
TEST(AdminMove, FromOneStoreToTheOtherAndBackTheBoardStaysByteForByte) {
    if (store_under_test() != StoreKind::postgresql)
        GTEST_SKIP() << "runs where the tests have a PostgreSQL server";
    TempDir dir;
    // Each direction makes three databases: the origin is filled, moved to the other store, then
    // moved back to a fresh one of the first kind.
    for (StoreKind first : {StoreKind::sqlite, StoreKind::postgresql}) {
        SCOPED_TRACE(name_of(first));
        StoreKind second = first == StoreKind::sqlite ? StoreKind::postgresql : StoreKind::sqlite;
        TestDatabase origin(first), moved(second), back(first);
        {
            // The filling server lives only in this block, so it has stopped before the export.
            ChildServer server(origin.location(), dir.file("fill.log"));
            auto http = server.client();
            ASSERT_NO_THROW(fill(origin, http));
        }
        move_and_compare(origin, moved, dir);
        move_and_compare(moved, back, dir);
    }
}

TEST_F(Admin, ABackupWhileAServerWritesIsAWholeDatabaseOfWhatWasAcknowledgedBeforeIt) {
    // A PostgreSQL store refuses backup with status 2 and a message that names pg_dump.
    if (database.kind() == StoreKind::postgresql) {
        AdminRun r = run({"backup", dir.file("copy.db")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("pg_dump"), std::string::npos) << r.err;
        return;
    }
    start_servers(1);
    std::atomic<int> acknowledged{0};
    std::atomic<bool> writing{true};
    // The writer submits until told to stop, counting only the submissions answered 200.
    std::thread writer([&] {
        auto http = servers[0]->client();
        for (int i = 0; writing; ++i)
            if (auto res = submit(http, "W" + std::to_string(i), i); res && res->status == 200)
                ++acknowledged;
    });
    // At least 20 acknowledged first, so the backup runs while writes go on.
    while (acknowledged < 20)
        std::this_thread::sleep_for(5ms);
    // Every entry acknowledged before the backup must be in the copy, and at most one more than
    // those acknowledged by its end.
    int before = acknowledged;
    AdminRun backed = run({"backup", dir.file("copy.db")});
    int after = acknowledged;
    writing = false;
    writer.join();
    ASSERT_EQ(backed.status, 0) << backed.err;
    // The backup leaves neither a partial file nor a write-ahead log beside the copy.
    EXPECT_FALSE(std::ifstream(dir.file("copy.db.partial")).good());
    EXPECT_FALSE(std::ifstream(dir.file("copy.db-wal")).good());

    sqlite3 *copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dir.file("copy.db").c_str(), &copy, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    // The first column of the first row as text; empty when the statement fails to prepare or
    // returns no row.
    auto single = [&](const char *sql) {
        sqlite3_stmt *statement = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(copy, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return value;
    };
    EXPECT_EQ(single("PRAGMA integrity_check"), "ok");
    int copied = std::stoi(single("SELECT COUNT(*) FROM scores"));
    EXPECT_GE(copied, before);
    EXPECT_LE(copied, after + 1); // one more may have been committed, not yet answered
    sqlite3_close(copy);
    // A server takes the copy as it is.
    EXPECT_NO_THROW(served(dir.file("copy.db"), dir, "restored.log"));
}

TEST_F(Admin, AddressesAreKeptForTheDaysGivenAndNotAtAllWithZero) {
    {
        // Without --keep-addresses the server stores the addresses the proxy names.
        ChildServer keeping(database.location(), dir.file("keeping.log"),
                            {"--trusted-proxy", "127.0.0.1"});
        auto http = keeping.client();
        ASSERT_NO_FATAL_FAILURE(check_status(submit(http, "Old", 1, "192.0.2.9"), 200));
        ASSERT_NO_FATAL_FAILURE(check_status(submit(http, "New", 2, "192.0.2.10"), 200));
    }
    EXPECT_EQ(database.value("SELECT address FROM scores WHERE name = 'Old'"), "192.0.2.9");
    // Old is given a submission time far in the past, so a 30-day limit covers it and not New.
    database.run("UPDATE scores SET submitted_at = '2000-01-01T00:00:00Z' WHERE name = 'Old'");
    {
        // A server forgets the addresses older than --keep-addresses days as it starts.
        ChildServer forgetting(database.location(), dir.file("forgetting.log"),
                               {"--trusted-proxy", "127.0.0.1", "--keep-addresses", "30"});
        // Polls until Old's address is gone, or `never` passes.
        auto give_up = std::chrono::steady_clock::now() + never;
        while (database.value("SELECT address FROM scores WHERE name = 'Old'") != "" &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(database.value("SELECT address FROM scores WHERE name = 'Old'"), "");
    EXPECT_EQ(database.value("SELECT address FROM scores WHERE name = 'New'"), "192.0.2.10");
    {
        // With --keep-addresses 0 no address is stored, and the addresses New still held are
        // cleared too, as the count of zero shows.
        ChildServer none(database.location(), dir.file("none.log"),
                         {"--trusted-proxy", "127.0.0.1", "--keep-addresses", "0"});
        auto http = none.client();
        ASSERT_NO_FATAL_FAILURE(check_status(submit(http, "Kept", 3, "192.0.2.11"), 200));
    }
    EXPECT_EQ(database.value("SELECT COUNT(*) FROM scores WHERE address IS NOT NULL"), "0");
}

TEST(AdminVersion, VersionPrintsTheProgramAndItsVersion) {
    // --version must exit 0 and print one line starting with the program name.
    ServerRun run = run_server({GLORBIX_SERVER_BINARY, "--version"}, 10);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.rfind("glorbix-server ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);
}

} // namespace

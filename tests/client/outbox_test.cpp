// The outbox: submissions that did not arrive, kept on disk and sent later.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "local_servers.h"
#include "network.h"
#include "outbox.h"
#include "probe_runner.h"
#include "round_log.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an error.
std::string read_file(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Creates the missing folders first, so a test can plant an outbox before the client has ever made
// its glorbix folder; binary mode keeps the text byte for byte.
void write_file(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The form of a submission of `score` points, with an id made from it.
std::string form_for(int score) {
    // 33 bytes hold 32 hex digits and the terminating zero. %032x pads with zeros in lower case,
    // so score 12 gives 31 zeros then "c", and each score gets its own id.
    char id[33];
    std::snprintf(id, sizeof id, "%032x", score);
    // For example, form_for(12) is "name=P12&score=12&id=" followed by 31 zeros and "c".
    return "name=P" + std::to_string(score) + "&score=" + std::to_string(score) + "&id=" + id;
}

// A ticket of 32 lower-case hex digits; the damage cases below show that an upper-case one makes
// its line unreadable.
const char *const a_round = "00112233445566778899aabbccddeeff";
const char *const a_log = "AQMS"; // version 1, 3 frames, right from frame 2

// The form of a verified round's submission of `score` points.
std::string verified_form_for(int score) {
    // The round and then the log, after the plain form; the damage cases reject the other order
    // and any field after the log.
    return form_for(score) + "&round=" + a_round + "&log=" + a_log;
}

// The header line, then each score's form on a line of its own ending in a newline; an empty list
// gives the header alone.
std::string outbox_text(const std::vector<int> &scores) {
    std::string text = "glorbix outbox 1\n";
    for (int score : scores)
        text += form_for(score) + "\n";
    return text;
}

// A Hall of Fame server that answers each submission with the status
// `answer` gives for its score, and remembers the submissions in order.
class SubmissionServer {
  public:
    // Members are built in declaration order, so answer_, mutex_ and bodies_ exist before server_
    // installs the route that uses them. Each POST stores its body and answers with the status
    // that answer_ gives for the request's score parameter, and the client is then pointed at this
    // server's port.
    explicit SubmissionServer(std::function<int(int)> answer)
        : answer_(std::move(answer)), server_([this](httplib::Server &routes) {
              routes.Post("/games/glorbix/send_score.php", [this](const httplib::Request &request,
                                                                  httplib::Response &response) {
                  // The route runs on the server's thread while the test reads bodies(), so both
                  // take the same mutex.
                  std::lock_guard<std::mutex> lock(mutex_);
                  bodies_.push_back(request.body);
                  response.status = answer_(std::stoi(request.get_param_value("score")));
              });
          }) {
        point_client_at(server_.port());
    }
    // Answers every submission with the same status, whatever its score.
    explicit SubmissionServer(int status) : SubmissionServer([status](int) { return status; }) {}

    int port() const { return server_.port(); }

    // Returns a copy taken under the lock, so the caller gets a snapshot that later requests do
    // not change.
    std::vector<std::string> bodies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }

  private:
    std::function<int(int)> answer_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    // Declared last, so it is built after the members its route uses and destroyed before them.
    LocalHttpServer server_;
};

class Outbox : public testing::Test {
  protected:
    // Each test gets a fresh data home under /tmp with the outbox at glorbix/outbox inside it. The
    // client is pointed at an unused port, so unless a test starts a server, a send finds nothing
    // listening.
    void SetUp() override {
        char pattern[] = "/tmp/glorbix-outbox-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        data_home = pattern;
        file = data_home / "glorbix" / "outbox";
        point_client_at(unused_port());
        outbox_path = file.string();
    }
    // outbox_path is cleared before the folder goes, so nothing after the test keeps using a path
    // that no longer exists.
    void TearDown() override {
        outbox_path.clear();
        fs::remove_all(data_home);
    }

    // The forms waiting, oldest first.
    std::vector<std::string> waiting() {
        // Collects the form of each entry in the order outbox_entries returns them.
        std::vector<std::string> forms;
        for (const OutboxEntry &entry : outbox_entries(1000))
            forms.push_back(entry.form);
        return forms;
    }
    // Keeps one score at a time, so the outbox's order is the order of `scores`.
    void keep(const std::vector<int> &scores) {
        for (int score : scores)
            keep_in_outbox(form_for(score));
    }
    // The files beside the outbox whose names start with `prefix`.
    std::vector<fs::path> beside(const std::string &prefix) {
        // rfind(prefix, 0) == 0 is a starts-with test, used for outbox.tmp and outbox.damaged-…
        // names; directory_iterator throws if the folder does not exist.
        std::vector<fs::path> found;
        for (const fs::directory_entry &entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(entry.path());
        return found;
    }

    fs::path data_home;
    fs::path file;
};

// The forms for `scores` in order, for comparing with waiting() and with what a server received.
std::vector<std::string> forms_for(const std::vector<int> &scores) {
    std::vector<std::string> forms;
    for (int score : scores)
        forms.push_back(form_for(score));
    return forms;
}

// The line printed when no server listens, as in SetUp's default.
const std::string line_1001 = "Error 1001! Could not connect to the interwebs!\n";

} // namespace

// ---- what is kept ---------------------------------------------------------------

struct KeepCase {
    int status; // 0: nothing listens
    bool kept;
};

// Lets gtest name each case by its status in its output.
void PrintTo(const KeepCase &c, std::ostream *out) {
    *out << c.status;
}

class KeptSubmission : public Outbox, public testing::WithParamInterface<KeepCase> {};

// Only 200 prints success; every other status, with 0 shown as 1001, prints the error line.
// Statuses 0, 201, 302, 408, 429 and 5xx leave the submission waiting, while 200, 400, 404 and 422
// leave no outbox at all.
TEST_P(KeptSubmission, WaitsUnlessItArrivedOrWasRefusedForGood) {
    const KeepCase &c = GetParam();
    std::unique_ptr<SubmissionServer> server;
    if (c.status)
        server = std::make_unique<SubmissionServer>(c.status);
    outbox_path = file.string();
    CapturedStdout out;
    send_score("Ann & Bob", 12);
    const std::string status = c.status ? std::to_string(c.status) : "1001";
    EXPECT_EQ(out.text(), c.status == 200
                              ? "Score of 12 submitted successfully!\n"
                              : "Error " + status + "! Could not connect to the interwebs!\n");
    if (!c.kept) {
        EXPECT_FALSE(fs::exists(file));
        return;
    }
    const std::vector<std::string> forms = waiting();
    ASSERT_EQ(forms.size(), 1u);
    // The name is form-encoded with a space as + and & as %26. The 27 characters are
    // "name=Ann+%26+Bob" (16), "&score=12" (9) and "&i" (2), stopping before the id.
    EXPECT_EQ(forms[0].substr(0, 27), "name=Ann+%26+Bob&score=12&i");
    // When a server answered, the form kept must be byte for byte the body it received.
    if (server) { // the very request the server may have stored
        EXPECT_EQ(server->bodies(), forms);
    }
    EXPECT_EQ(read_file(file), "glorbix outbox 1\n" + forms[0] + "\n");
    struct stat seen;
    ASSERT_EQ(stat(file.c_str(), &seen), 0);
    // Only the player may read or write the outbox.
    EXPECT_EQ(seen.st_mode & 0777, 0600u);
    // A save leaves no temporary file behind.
    EXPECT_TRUE(beside("outbox.tmp").empty());
}

// 0 stands for a connection that fails, and `kept` tells whether that status keeps the submission.
INSTANTIATE_TEST_SUITE_P(Statuses, KeptSubmission,
                         testing::Values(KeepCase{0, true}, KeepCase{200, false},
                                         KeepCase{201, true}, KeepCase{302, true},
                                         KeepCase{400, false}, KeepCase{404, false},
                                         KeepCase{422, false}, KeepCase{408, true},
                                         KeepCase{429, true}, KeepCase{500, true},
                                         KeepCase{503, true}));

// ---- sending what waits -----------------------------------------------------------

struct ResendCase {
    int status;
    // True when sending removes the entry from the outbox.
    bool leaves;
};

void PrintTo(const ResendCase &c, std::ostream *out) {
    *out << c.status;
}

class Resend : public Outbox, public testing::WithParamInterface<ResendCase> {};

// One entry waits and send_outbox sends it once. Statuses 200, 400, 404 and 422 remove it, while
// 408, 429 and 5xx keep it for a later occasion.
TEST_P(Resend, AnEntryLeavesOnlyWhenItArrivedOrWasRefusedForGood) {
    const ResendCase &c = GetParam();
    keep({5});
    SubmissionServer server(c.status);
    outbox_path = file.string();
    CapturedStdout out;
    send_outbox();
    EXPECT_EQ(server.bodies(), forms_for({5}));
    EXPECT_EQ(out.text(), c.status == 200 ? "Score of 5 submitted successfully!\n"
                                          : "Error " + std::to_string(c.status) +
                                                "! Could not connect to the interwebs!\n");
    EXPECT_EQ(waiting(), c.leaves ? std::vector<std::string>() : forms_for({5}));
    // An outbox left with no entries is removed rather than kept empty.
    EXPECT_EQ(fs::exists(file), !c.leaves);
}

INSTANTIATE_TEST_SUITE_P(Statuses, Resend,
                         testing::Values(ResendCase{200, true}, ResendCase{400, true},
                                         ResendCase{404, true}, ResendCase{422, true},
                                         ResendCase{408, false}, ResendCase{429, false},
                                         ResendCase{500, false}, ResendCase{503, false}));

// Of twelve waiting, one send_outbox sends only the oldest ten and prints a line for each. In the
// second round 11 arrives, 12 gets 500 and sending stops there, so 12 and the newer 13 still wait
// and 13 is never sent.
TEST_F(Outbox, SendsTheOldestTenAndStopsAtTheFirstThatDoesNotArrive) {
    keep({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    {
        SubmissionServer server(200);
        outbox_path = file.string();
        CapturedStdout out;
        send_outbox();
        EXPECT_EQ(server.bodies(), forms_for({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        const std::string printed = out.text();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 10);
    }
    EXPECT_EQ(waiting(), forms_for({11, 12}));

    keep({13});
    SubmissionServer server([](int score) { return score == 12 ? 500 : 200; });
    outbox_path = file.string();
    CapturedStdout out;
    send_outbox();
    EXPECT_EQ(server.bodies(), forms_for({11, 12}));
    EXPECT_EQ(out.text(), "Score of 11 submitted successfully!\n"
                          "Error 500! Could not connect to the interwebs!\n");
    EXPECT_EQ(waiting(), forms_for({12, 13}));
}

// A submission that arrives prints its own line first and is then followed by the waiting ones,
// oldest first (bodies[1] is score 1), which empties the outbox.
TEST_F(Outbox, IsSentRightAfterASubmissionThatArrived) {
    keep({1, 2});
    SubmissionServer server(200);
    outbox_path = file.string();
    CapturedStdout out;
    send_score("Cy", 3);
    EXPECT_EQ(out.text(), "Score of 3 submitted successfully!\n"
                          "Score of 1 submitted successfully!\n"
                          "Score of 2 submitted successfully!\n");
    ASSERT_EQ(server.bodies().size(), 3u);
    EXPECT_EQ(server.bodies()[1], form_for(1));
    EXPECT_FALSE(fs::exists(file));
}

// With a hundred entries waiting, keeping a 101st drops score 1 and prints one line on stderr
// naming its points; scores 2 to 101 remain.
TEST_F(Outbox, HoldsAHundredAndDropsTheOldestWithALine) {
    std::vector<int> scores;
    for (int score = 1; score <= 100; ++score)
        scores.push_back(score);
    keep(scores);
    testing::internal::CaptureStderr();
    keep({101});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_NE(said.find("oldest, 1 points, is dropped"), std::string::npos) << said;
    const std::vector<std::string> forms = waiting();
    ASSERT_EQ(forms.size(), 100u);
    EXPECT_EQ(forms.front(), form_for(2));
    EXPECT_EQ(forms.back(), form_for(101));
}

// ---- a damaged file -------------------------------------------------------------------

struct DamageCase {
    const char *what;
    std::string text;
    // The scores of the lines that can still be read and sent from the damaged text.
    std::vector<int> readable;
};

void PrintTo(const DamageCase &c, std::ostream *out) {
    *out << c.what;
}

class DamagedOutbox : public Outbox, public testing::WithParamInterface<DamageCase> {};

// The damaged file is renamed to outbox.damaged-…, keeping its bytes, and one stderr line names
// that new path. Its readable lines are sent, and since each gets 200 no outbox is left. The
// second part plants the same damage again and checks that keeping 99 makes a second aside file;
// the readable entries then wait followed by 99.
TEST_P(DamagedOutbox, IsMovedAsideAndItsReadableEntriesAreSent) {
    const DamageCase &c = GetParam();
    write_file(file, c.text);
    SubmissionServer server(200);
    outbox_path = file.string();
    CapturedStdout out;
    testing::internal::CaptureStderr();
    send_outbox();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("damaged"), std::string::npos) << said;
    const std::vector<fs::path> aside = beside("outbox.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(said.find(aside[0].string()), std::string::npos) << said;
    EXPECT_EQ(read_file(aside[0]), c.text);
    EXPECT_EQ(server.bodies(), forms_for(c.readable));
    EXPECT_FALSE(fs::exists(file));

    // A second damaged file does not take the place of the first.
    write_file(file, c.text);
    testing::internal::CaptureStderr();
    keep({99});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(beside("outbox.damaged-").size(), 2u);
    std::vector<int> expected = c.readable;
    expected.push_back(99);
    EXPECT_EQ(waiting(), forms_for(expected));
}

// The "not text" case gives its length, 10, because the literal holds zero bytes that a plain C
// string would cut off.
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedOutbox,
    testing::Values(
        DamageCase{"another first line", "glorbix outbox 2\n" + form_for(1) + "\n", {}},
        DamageCase{"not text",
                   std::string("\x7f"
                               "ELF\x02\x01\x01\0\0\0",
                               10),
                   {}},
        DamageCase{"a broken line between two good ones",
                   outbox_text({1}) + "name=A&score=x&id=00\n" + form_for(2) + "\n",
                   {1, 2}},
        DamageCase{"an upper-case id",
                   outbox_text({1}) + "name=A&score=3&id=" + std::string(32, 'F') + "\n",
                   {1}},
        DamageCase{"a round without a log",
                   outbox_text({1}) + form_for(2) + "&round=" + a_round + "\n",
                   {1}},
        DamageCase{"a log that is no round's log",
                   outbox_text({1}) + form_for(2) + "&round=" + a_round + "&log=AQ\n",
                   {1}},
        DamageCase{"an upper-case round",
                   outbox_text({1}) + form_for(2) + "&round=" + std::string(32, 'A') +
                       "&log=" + a_log + "\n",
                   {1}},
        DamageCase{"the log before the round",
                   outbox_text({1}) + form_for(2) + "&log=" + a_log + "&round=" + a_round + "\n",
                   {1}},
        DamageCase{
            "something after the log", outbox_text({1}) + verified_form_for(2) + "&x=1\n", {1}},
        DamageCase{"a raw space in the name",
                   outbox_text({}) + "name=A B&score=3&id=" + std::string(32, 'f') + "\n",
                   {}},
        // A hundred verified rounds with the longest logs fit in 9 MiB.
        DamageCase{
            "larger than 9 MiB", outbox_text({1}) + std::string(9 * 1024 * 1024, '#') + "\n", {}}));

// Ten entries wait and the server accepts but never answers. With GLORBIX_TIMEOUT at 1, the probe
// makes a single exchange that lasts under 2 s, prints error 1000, and leaves the file exactly as
// it was, so the ten do not each wait out a limit.
TEST_F(Outbox, ASilentServerCostsOneLimitWithTenWaiting) {
    write_file(file, outbox_text({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    RawTcpServer silent(RawTcpServer::silent);
    const ProbeRun run = run_probe(
        {"send_outbox"}, {{"GLORBIX_SERVER", "http://127.0.0.1:" + std::to_string(silent.port())},
                          {"GLORBIX_TIMEOUT", "1"},
                          {"XDG_DATA_HOME", data_home.string()}});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "Error 1000! Could not connect to the interwebs!\n");
    ASSERT_EQ(run.exchanges.size(), 1u);
    EXPECT_LT(run.exchanges[0].seconds, 2.0) << "more than one limit of 1 s";
    EXPECT_EQ(read_file(file), outbox_text({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// ---- verified rounds -------------------------------------------------------------------

// A verified round's submission waits with its ticket and its log, and goes
// out again as the very same request.
TEST_F(Outbox, KeepsAVerifiedRoundsTicketAndLog) {
    // SetUp's unused port makes the send fail, so send_score reports fate::kept and the form waits
    // ending with its round and log.
    outbox_path = file.string();
    {
        CapturedStdout out;
        EXPECT_EQ(send_score("Ann", 12, VerifiedRound{a_round, a_log}), fate::kept);
    }
    const std::vector<std::string> forms = waiting();
    ASSERT_EQ(forms.size(), 1u);
    const std::string tail = std::string("&round=") + a_round + "&log=" + a_log;
    ASSERT_GT(forms[0].size(), tail.size());
    EXPECT_EQ(forms[0].substr(forms[0].size() - tail.size()), tail);
    EXPECT_EQ(read_file(file), "glorbix outbox 1\n" + forms[0] + "\n");

    // Sent again, the kept form is the very body the server receives, and the outbox is emptied.
    SubmissionServer server(200);
    outbox_path = file.string();
    CapturedStdout out;
    send_outbox();
    EXPECT_EQ(server.bodies(), forms);
    EXPECT_FALSE(fs::exists(file));
}

// An outbox written before verified rounds, and one with lines of both
// kinds, read whole.
TEST_F(Outbox, ReadsTheLinesOfEveryGame) {
    // Plain lines alone, then plain and verified lines mixed, are read with no aside file made.
    write_file(file, outbox_text({1, 2}));
    EXPECT_EQ(waiting(), forms_for({1, 2}));
    write_file(file, outbox_text({1}) + verified_form_for(2) + "\n" + form_for(3) + "\n");
    EXPECT_EQ(waiting(),
              (std::vector<std::string>{form_for(1), verified_form_for(2), form_for(3)}));
    EXPECT_TRUE(beside("outbox.damaged-").empty());
}

// A hundred verified rounds with the longest name, score and log there are
// (the log 64 KiB, as base64url text 87,382 characters) still make an outbox.
TEST_F(Outbox, HoldsAHundredOfTheLongestLines) {
    // The first frame records log_direction_none, then frames 1 to 65532 alternate between 1 and 0
    // so each frame changes something, and a last frame of 0 changes nothing. The assert checks
    // that this encoding reaches max_round_log_bytes exactly.
    protocol::RoundLog longest;
    protocol::record_frame(longest, protocol::log_direction_none);
    for (int frame = 1; frame <= 65532; ++frame) // a change in every frame: a byte each
        protocol::record_frame(longest, frame % 2);
    protocol::record_frame(longest, 0); // the last frame changes nothing
    ASSERT_EQ(protocol::encode_round_log(longest).size(), protocol::max_round_log_bytes);
    const std::optional<std::string> log = protocol::round_log_text(longest);
    ASSERT_TRUE(log);
    // Twenty "%7E" make a 60-character encoded name.
    std::string name;
    for (int i = 0; i < 20; ++i)
        name += "%7E";
    std::vector<std::string> forms;
    for (int score = 1; score <= 100; ++score) {
        // Reuses the "&id=…" part of form_for(score), so each of the hundred lines keeps a
        // distinct id.
        const std::string id = form_for(score).substr(form_for(score).find("&id="));
        // -2147483648 + score gives scores from -2147483647 upward, as long in decimal as a 32-bit
        // score can be.
        forms.push_back("name=" + name + "&score=" + std::to_string(-2147483648LL + score) + id +
                        "&round=" + a_round + "&log=" + *log);
    }
    std::string text = outbox_text({});
    for (const std::string &form : forms)
        text += form + "\n";
    write_file(file, text);
    EXPECT_EQ(waiting(), forms);
    EXPECT_TRUE(beside("outbox.damaged-").empty());
}

// ---- where it lives ----------------------------------------------------------------------

TEST(OutboxPlace, FollowsXdgDataHomeThenHome) {
    // An absolute XDG_DATA_HOME is used as it is. An empty or relative one falls back to
    // HOME/.local/share, and with no absolute HOME there is no outbox path and one line goes to
    // stderr.
    struct Case {
        const char *data_home, *home, *expected;
    };
    const char *saved_data_home = std::getenv("XDG_DATA_HOME");
    const char *saved_home = std::getenv("HOME");
    // Copies are taken because setenv and unsetenv below may change the storage that getenv's
    // pointers refer to.
    const std::string kept_data_home = saved_data_home ? saved_data_home : "";
    const std::string kept_home = saved_home ? saved_home : "";
    for (const Case &c : {Case{"/data", "/home/ann", "/data/glorbix/outbox"},
                          Case{"", "/home/ann", "/home/ann/.local/share/glorbix/outbox"},
                          Case{"relative", "/home/ann", "/home/ann/.local/share/glorbix/outbox"},
                          Case{nullptr, "/home/ann", "/home/ann/.local/share/glorbix/outbox"},
                          Case{nullptr, "home/ann", ""}, Case{"relative", "relative", ""},
                          Case{nullptr, nullptr, ""}}) {
        c.data_home ? setenv("XDG_DATA_HOME", c.data_home, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        outbox_path.clear();
        testing::internal::CaptureStderr();
        configure_outbox_from_environment();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outbox_path, c.expected);
        // Stderr stays empty exactly when a path was found.
        EXPECT_EQ(said.empty(), *c.expected != '\0') << said;
    }
    saved_data_home ? setenv("XDG_DATA_HOME", kept_data_home.c_str(), 1)
                    : unsetenv("XDG_DATA_HOME");
    saved_home ? setenv("HOME", kept_home.c_str(), 1) : unsetenv("HOME");
    outbox_path.clear();
}

// The probe runs through env -C inside a fresh folder with HOME set to the relative "home". It
// prints line_1001 and one stderr line mentioning HOME, and writes nothing under its working
// folder.
TEST(OutboxPlace, AProbeWithARelativeHomeKeepsNoOutbox) {
    char pattern[] = "/tmp/glorbix-outbox-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const ProbeRun run =
        run_probe({"send_score"},
                  {{"GLORBIX_SERVER", "http://127.0.0.1:" + std::to_string(unused_port())},
                   {"XDG_DATA_HOME", ""},
                   {"HOME", "home"}},
                  {"/usr/bin/env", "-C", folder.string()});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, line_1001);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("HOME"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(folder)) << "something was written under the working folder";
    fs::remove_all(folder);
}

// ---- the outbox's files are the player's alone -----------------------------------------

namespace {

// A submission of the probe ("send_score": Probe with 7 points).
bool is_probes_form(const std::string &form) {
    // 22 is the length of "name=Probe&score=7&id=" (10 + 8 + 4), followed by a 32-digit id.
    return form.rfind("name=Probe&score=7&id=", 0) == 0 && form.size() == 22 + 32;
}

// Probes with the outbox in the fixture's folder and the client pointed at
// `port`.
ProbeRun probe_outbox(const fs::path &data_home, int port, const std::vector<std::string> &steps,
                      const char *time_limit = "1") {
    // A limit of one second unless the test gives another.
    return run_probe(steps, {{"GLORBIX_SERVER", "http://127.0.0.1:" + std::to_string(port)},
                             {"GLORBIX_TIMEOUT", time_limit},
                             {"XDG_DATA_HOME", data_home.string()}});
}

// Another open file description of the lock, holding it as another game does.
int hold_lock(const fs::path &folder) {
    // flock locks belong to an open file description, so this descriptor conflicts with the
    // client's own lock even within the same process. It stays held until the returned descriptor
    // is closed, and -1 means the open failed.
    const int fd = open((folder / "outbox.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        flock(fd, LOCK_EX);
    return fd;
}

std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted, so comparisons do not depend on the order in which the directory lists its entries.
    std::sort(names.begin(), names.end());
    return names;
}

// Returns "nobody" only when it is a user other than the current one; otherwise nullptr, and the
// cases that need it are skipped.
const passwd *another_user() {
    const passwd *nobody = getpwnam("nobody");
    return nobody && nobody->pw_uid != geteuid() ? nobody : nullptr;
}

} // namespace

// A link planted at outbox.tmp points to a file outside. The probe's save must leave that file
// unchanged, print nothing on stderr, and still keep the probe's submission in the outbox.
TEST_F(Outbox, ATemporaryFileNameThatIsALinkDoesNotRedirectTheSave) {
    write_file(data_home / "victim", "precious\n");
    fs::create_directories(file.parent_path());
    fs::create_symlink(data_home / "victim", file.parent_path() / "outbox.tmp");
    const ProbeRun run = probe_outbox(data_home, unused_port(), {"send_score"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(data_home / "victim"), "precious\n");
    const std::vector<std::string> forms = waiting();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_TRUE(is_probes_form(forms[0])) << forms[0];
}

// When the outbox cannot be used on an occasion, the game goes on at once
// with one line on stderr, leaves the files alone and keeps the submission in
// memory for the next occasion.
struct NotUsedCase {
    const char *what;
    // Sets up the folder; false when this cannot be done here (e.g. a
    // change of owner without root). A lock it holds goes to `held_lock`.
    bool (*prepare)(const fs::path &folder, int &held_lock);
    const char *reason; // in each line on stderr
};

void PrintTo(const NotUsedCase &c, std::ostream *out) {
    *out << c.what;
}

// The held lock is closed before the base TearDown removes the folder it lives in.
class OutboxNotUsed : public Outbox, public testing::WithParamInterface<NotUsedCase> {
  protected:
    void TearDown() override {
        if (held_lock >= 0)
            close(held_lock);
        Outbox::TearDown();
    }
    int held_lock = -1;
};

// A single probe process runs send_score and then send_outbox. The server refuses the first
// request with 503 and accepts the second, so the refused form must be kept in memory and sent
// again unchanged. Each occasion prints one stderr line with the reason. The outbox's bytes and
// the folder's names stay as they were, and nothing new appears in the data home.
TEST_P(OutboxNotUsed, TheSubmissionWaitsInMemoryAndTheFilesAreLeftAlone) {
    const NotUsedCase &c = GetParam();
    write_file(file, outbox_text({1}));
    if (!c.prepare(file.parent_path(), held_lock))
        GTEST_SKIP() << "cannot set up " << c.what << " here";
    const std::vector<std::string> names_before = names_in(file.parent_path());
    int answered = 0;
    SubmissionServer server([&answered](int) { return answered++ ? 200 : 503; });
    // The first occasion keeps the refused submission, the second sends it.
    const ProbeRun run = probe_outbox(data_home, server.port(), {"send_score", "send_outbox"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "Error 503! Could not connect to the interwebs!\n"
                       "Score of 7 submitted successfully!\n");
    const std::vector<std::string> bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(is_probes_form(bodies[0])) << bodies[0];
    EXPECT_EQ(bodies[1], bodies[0]);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    // Starts each search just after the previous match, so the reason must appear twice; a single
    // occurrence fails the second check.
    for (std::size_t at = run.err.find(c.reason), lines = 0; lines < 2;
         at = run.err.find(c.reason, at + 1), ++lines)
        EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(read_file(file), outbox_text({1}));
    EXPECT_EQ(names_in(file.parent_path()), names_before);
    EXPECT_EQ(names_in(data_home), std::vector<std::string>{"glorbix"});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OutboxNotUsed,
    testing::Values(NotUsedCase{"a lock held by another game",
                                [](const fs::path &folder, int &held_lock) {
                                    held_lock = hold_lock(folder);
                                    return held_lock >= 0;
                                },
                                "is locked by another program"},
                    NotUsedCase{"a lock that is a link",
                                [](const fs::path &folder, int &) {
                                    // The lock's name is a link to a path that does not exist.
                                    fs::create_symlink(folder.parent_path() / "planted",
                                                       folder / "outbox.lock");
                                    return true;
                                },
                                "outbox.lock cannot be used"},
                    NotUsedCase{"a folder everybody can write to",
                                [](const fs::path &folder, int &) {
                                    // World-writable with the sticky bit set.
                                    return chmod(folder.c_str(), 01777) == 0;
                                },
                                "can be written by other users"},
                    NotUsedCase{"a folder another user's group can write to",
                                [](const fs::path &folder, int &) {
                                    // Giving the folder nobody's group usually needs root or
                                    // membership of that group; when chown fails the case is
                                    // skipped.
                                    const passwd *other = another_user();
                                    return other && chown(folder.c_str(), -1, other->pw_gid) == 0 &&
                                           chmod(folder.c_str(), 0770) == 0;
                                },
                                "can be written by other users"},
                    NotUsedCase{"a folder of another user",
                                [](const fs::path &folder, int &) {
                                    const passwd *other = another_user();
                                    return other && chown(folder.c_str(), other->pw_uid, -1) == 0;
                                },
                                "belongs to another user"}));

// A folder of mode 0770 in the player's own group must still be used, with nothing printed on
// stderr and the probe's submission kept.
TEST_F(Outbox, AFolderWritableByThePlayersOwnGroupIsUsed) {
    // Debian gives each user a group of their own and a umask of 002, so the
    // folder an older game made can be writable by that group.
    const group *own = getgrgid(getegid());
    // gr_mem is a null-terminated list, so a null first element means the group lists no members.
    // The loop then rules out any other user who has this group as a primary group.
    bool private_group = own && !own->gr_mem[0];
    setpwent();
    while (const passwd *user = getpwent())
        private_group = private_group && (user->pw_gid != getegid() || user->pw_uid == geteuid());
    endpwent();
    if (!private_group)
        GTEST_SKIP() << "the player's group is not a group of their own here";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(chown(file.parent_path().c_str(), -1, getegid()), 0);
    ASSERT_EQ(chmod(file.parent_path().c_str(), 0770), 0);
    const ProbeRun run = probe_outbox(data_home, unused_port(), {"send_score"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(waiting().size(), 1u);
}

// The other game holds the lock until 200 ms after the server's first request. With a 30 s limit,
// the probe waits for the lock instead of giving up, and appends the refused form after the one
// already waiting, with nothing on stderr.
TEST_F(Outbox, ALockHeldForAMomentIsWaitedFor) {
    write_file(file, outbox_text({1}));
    const int lock = hold_lock(file.parent_path());
    ASSERT_GE(lock, 0);
    std::atomic<bool> answered{false};
    SubmissionServer server([&answered](int) {
        answered = true;
        return 503;
    });
    // The other game lets go of the lock shortly after the probe's exchange.
    std::thread other_game([&answered, lock] {
        // 6000 steps of 10 ms cap the wait at 60 s, so the thread ends even if no request arrives.
        for (int waited = 0; !answered && waited < 6000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        close(lock);
    });
    const ProbeRun run = probe_outbox(data_home, server.port(), {"send_score"}, "30");
    other_game.join();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(read_file(file), outbox_text({1}) + bodies[0] + "\n");
}

// While another description holds the lock, keeping score 2 returns false and prints two stderr
// lines, and waiting() shows only 2 because the locked file is not read. Once the lock is
// released, keeping 3 writes 1, 2 and 3 to the file in that order.
TEST_F(Outbox, WhatWaitsInMemoryReachesTheFileAtTheNextOccasion) {
    keep({1});
    const int lock = hold_lock(file.parent_path());
    ASSERT_GE(lock, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(keep_in_outbox(form_for(2))) << "only memory holds it";
    EXPECT_EQ(waiting(), forms_for({2})) << "the file is not read while it is locked";
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    close(lock);
    EXPECT_TRUE(keep_in_outbox(form_for(3)));
    EXPECT_EQ(read_file(file), outbox_text({1, 2, 3}));
}

// ---- an outbox that is not a regular file ----------------------------------------------

struct NotAFileCase {
    const char *what;
    // Puts something other than a regular file at `outbox`; `elsewhere` already holds a valid
    // outbox with one entry.
    void (*make)(const fs::path &outbox, const fs::path &elsewhere);
    // True when the aside path is still the same kind of thing that make created.
    bool (*is_same_kind)(const fs::path &aside);
};

void PrintTo(const NotAFileCase &c, std::ostream *out) {
    *out << c.what;
}

class OutboxNotAFile : public Outbox, public testing::WithParamInterface<NotAFileCase> {};

// Whether the outbox is a pipe, a link or a folder, it is moved aside unopened as
// outbox.damaged-…, and one stderr line says "not a regular file" and names the new path. The
// link's target is left untouched, and a new regular outbox holds the probe's submission.
TEST_P(OutboxNotAFile, IsMovedAsideWithoutBeingOpened) {
    const NotAFileCase &c = GetParam();
    const fs::path elsewhere = data_home / "elsewhere";
    write_file(elsewhere, outbox_text({1}));
    fs::create_directories(file.parent_path());
    c.make(file, elsewhere);
    const ProbeRun run = probe_outbox(data_home, unused_port(), {"send_score"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, line_1001);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    const std::vector<fs::path> aside = beside("outbox.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(run.err.find(aside[0].string()), std::string::npos) << run.err;
    EXPECT_TRUE(c.is_same_kind(aside[0]));
    EXPECT_EQ(read_file(elsewhere), outbox_text({1}));
    // symlink_status inspects the path itself, so a link there would not pass as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    const std::vector<std::string> forms = waiting();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_TRUE(is_probes_form(forms[0])) << forms[0];
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutboxNotAFile,
    testing::Values(
        NotAFileCase{"a named pipe",
                     [](const fs::path &outbox, const fs::path &) {
                         // ASSERT_EQ can be used here because this lambda returns void.
                         ASSERT_EQ(mkfifo(outbox.c_str(), 0600), 0);
                     },
                     [](const fs::path &aside) { return fs::is_fifo(fs::symlink_status(aside)); }},
        NotAFileCase{"a link to an outbox elsewhere",
                     [](const fs::path &outbox, const fs::path &elsewhere) {
                         fs::create_symlink(elsewhere, outbox);
                     },
                     [](const fs::path &aside) { return fs::is_symlink(aside); }},
        NotAFileCase{
            "a folder",
            [](const fs::path &outbox, const fs::path &) { fs::create_directory(outbox); },
            [](const fs::path &aside) { return fs::is_directory(fs::symlink_status(aside)); }}));

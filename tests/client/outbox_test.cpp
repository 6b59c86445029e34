// The outbox: submissions that did not arrive, kept on disk and sent later.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>

#include "local_servers.h"
#include "network.h"
#include "outbox.h"
#include "probe_runner.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The form of a submission of `score` points, with an id made from it.
std::string form_for(int score) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", score);
    return "name=P" + std::to_string(score) + "&score=" + std::to_string(score) + "&id=" + id;
}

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
    explicit SubmissionServer(std::function<int(int)> answer)
        : answer_(std::move(answer)), server_([this](httplib::Server &routes) {
              routes.Post("/games/glorbix/send_score.php", [this](const httplib::Request &request,
                                                                  httplib::Response &response) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  bodies_.push_back(request.body);
                  response.status = answer_(std::stoi(request.get_param_value("score")));
              });
          }) {
        point_client_at(server_.port());
    }
    explicit SubmissionServer(int status) : SubmissionServer([status](int) { return status; }) {}

    std::vector<std::string> bodies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }

  private:
    std::function<int(int)> answer_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    LocalHttpServer server_;
};

class Outbox : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/glorbix-outbox-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        data_home = pattern;
        file = data_home / "glorbix" / "outbox";
        point_client_at(unused_port());
        outbox_path = file.string();
    }
    void TearDown() override {
        outbox_path.clear();
        fs::remove_all(data_home);
    }

    // The forms waiting, oldest first.
    std::vector<std::string> waiting() {
        std::vector<std::string> forms;
        for (const OutboxEntry &entry : outbox_entries(1000))
            forms.push_back(entry.form);
        return forms;
    }
    void keep(const std::vector<int> &scores) {
        for (int score : scores)
            keep_in_outbox(form_for(score));
    }
    // The files beside the outbox whose names start with `prefix`.
    std::vector<fs::path> beside(const std::string &prefix) {
        std::vector<fs::path> found;
        for (const fs::directory_entry &entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(entry.path());
        return found;
    }

    fs::path data_home;
    fs::path file;
};

std::vector<std::string> forms_for(const std::vector<int> &scores) {
    std::vector<std::string> forms;
    for (int score : scores)
        forms.push_back(form_for(score));
    return forms;
}

const std::string line_1001 = "Error 1001! Could not connect to the interwebs!\n";

} // namespace

// ---- what is kept ---------------------------------------------------------------

struct KeepCase {
    int status; // 0: nothing listens
    bool kept;
};

void PrintTo(const KeepCase &c, std::ostream *out) {
    *out << c.status;
}

class KeptSubmission : public Outbox, public testing::WithParamInterface<KeepCase> {};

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
    EXPECT_EQ(forms[0].substr(0, 27), "name=Ann+%26+Bob&score=12&i");
    if (server) { // the very request the server may have stored
        EXPECT_EQ(server->bodies(), forms);
    }
    EXPECT_EQ(read_file(file), "glorbix outbox 1\n" + forms[0] + "\n");
    struct stat seen;
    ASSERT_EQ(stat(file.c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 0777, 0600u);
    EXPECT_TRUE(beside("outbox.tmp").empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, KeptSubmission,
                         testing::Values(KeepCase{0, true}, KeepCase{200, false},
                                         KeepCase{201, true}, KeepCase{302, true},
                                         KeepCase{400, false}, KeepCase{404, false},
                                         KeepCase{408, true}, KeepCase{429, true},
                                         KeepCase{500, true}, KeepCase{503, true}));

// ---- sending what waits -----------------------------------------------------------

struct ResendCase {
    int status;
    bool leaves;
};

void PrintTo(const ResendCase &c, std::ostream *out) {
    *out << c.status;
}

class Resend : public Outbox, public testing::WithParamInterface<ResendCase> {};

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
    EXPECT_EQ(fs::exists(file), !c.leaves);
}

INSTANTIATE_TEST_SUITE_P(Statuses, Resend,
                         testing::Values(ResendCase{200, true}, ResendCase{400, true},
                                         ResendCase{404, true}, ResendCase{408, false},
                                         ResendCase{429, false}, ResendCase{500, false},
                                         ResendCase{503, false}));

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
    std::vector<int> readable;
};

void PrintTo(const DamageCase &c, std::ostream *out) {
    *out << c.what;
}

class DamagedOutbox : public Outbox, public testing::WithParamInterface<DamageCase> {};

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
        DamageCase{"a raw space in the name",
                   outbox_text({}) + "name=A B&score=3&id=" + std::string(32, 'f') + "\n",
                   {}},
        DamageCase{"larger than a megabyte",
                   outbox_text({1}) + std::string(1024 * 1024, '#') + "\n",
                   {}}));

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
    EXPECT_LE(run.exchanges[0].seconds, 1.5);
    EXPECT_EQ(read_file(file), outbox_text({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// ---- where it lives ----------------------------------------------------------------------

TEST(OutboxPlace, FollowsXdgDataHomeThenHome) {
    struct Case {
        const char *data_home, *home, *expected;
    };
    const char *saved_data_home = std::getenv("XDG_DATA_HOME");
    const char *saved_home = std::getenv("HOME");
    const std::string kept_data_home = saved_data_home ? saved_data_home : "";
    const std::string kept_home = saved_home ? saved_home : "";
    for (const Case &c : {Case{"/data", "/home/ann", "/data/glorbix/outbox"},
                          Case{"", "/home/ann", "/home/ann/.local/share/glorbix/outbox"},
                          Case{"relative", "/home/ann", "/home/ann/.local/share/glorbix/outbox"},
                          Case{nullptr, "/home/ann", "/home/ann/.local/share/glorbix/outbox"},
                          Case{nullptr, nullptr, ""}}) {
        c.data_home ? setenv("XDG_DATA_HOME", c.data_home, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        outbox_path.clear();
        testing::internal::CaptureStderr();
        configure_outbox_from_environment();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outbox_path, c.expected);
        EXPECT_EQ(said.empty(), *c.expected != '\0') << said;
    }
    saved_data_home ? setenv("XDG_DATA_HOME", kept_data_home.c_str(), 1)
                    : unsetenv("XDG_DATA_HOME");
    saved_home ? setenv("HOME", kept_home.c_str(), 1) : unsetenv("HOME");
    outbox_path.clear();
}

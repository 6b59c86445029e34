// The high-score client over HTTPS, against a TLS server with certificates
// the test makes itself (make_certificates.sh). Each run is a process of its
// own (client_probe), set up from the environment as the game is.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "local_servers.h"
#include "probe_runner.h"

namespace {

const std::string board = R"({"scores":[{"name":"Ann","score":"120"}]})";
// Content-Length is taken from board itself, so the header always matches the body the client
// reads.
const std::string board_answer =
    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(board.size()) + "\r\n\r\n" + board;

class Https : public testing::Test {
  protected:
    // Runs once per test suite, so the plain Https tests and the RefusedCertificate cases each get
    // a folder of their own, made fresh and removed again by TearDownTestSuite.
    static void SetUpTestSuite() {
        // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable array;
        // folder then takes the name it created.
        char pattern[] = "/tmp/glorbix-certificates-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // The script gets the folder as its only argument and must leave server, other-host and ca
        // files (.pem, .key) there; a nonzero exit fails the suite setup.
        const std::string command = std::string("bash ") + GLORBIX_MAKE_CERTIFICATES + " " + folder;
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make the certificates";
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    static std::string file(const char *name) { return folder + "/" + name; }
    static std::string address(int port) { return "https://127.0.0.1:" + std::to_string(port); }

    static std::string folder;
};

std::string Https::folder;

const char *const error_1001 = "Error 1001! Could not connect to the interwebs!\n";

} // namespace

TEST_F(Https, APrivateServerTrustedThroughTheCertificateFileAnswers) {
    LocalTlsServer server(file("server.pem"), file("server.key"), board_answer);
    const ProbeRun run =
        run_probe({"get_scores", "send_score"}, {{"GLORBIX_SERVER", address(server.port())},
                                                 {"GLORBIX_CA_FILE", file("ca.pem")},
                                                 {"GLORBIX_TIMEOUT", "5"}});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    // Only send_score prints on success; a successful get_scores adds nothing to out.
    EXPECT_EQ(run.out, "Score of 7 submitted successfully!\n");
    ASSERT_EQ(run.exchanges.size(), 2u);
    // One score, named Ann, as in board.
    EXPECT_EQ(run.exchanges[0].result, "1:Ann");
    // The exchange left no extra thread behind.
    EXPECT_EQ(run.exchanges[0].threads, 1);
}

struct RefusedCase {
    const char *what;
    const char *certificate;
    bool trust_the_authority;
    const char *reason;
};

void PrintTo(const RefusedCase &c, std::ostream *out) {
    *out << c.what;
}

class RefusedCertificate : public Https, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCertificate, Gives1001AndTellsWhyOncePerRun) {
    const RefusedCase &c = GetParam();
    // The certificate name picks both files, e.g. "other-host" gives other-host.pem and
    // other-host.key.
    LocalTlsServer server(file((std::string(c.certificate) + ".pem").c_str()),
                          file((std::string(c.certificate) + ".key").c_str()), board_answer);
    std::map<std::string, std::string> settings{{"GLORBIX_SERVER", address(server.port())},
                                                {"GLORBIX_TIMEOUT", "5"}};
    // Without the CA file the server's certificate cannot be traced to an authority the client
    // trusts; "other-host" does trust it, so only its host name check can fail.
    if (c.trust_the_authority)
        settings["GLORBIX_CA_FILE"] = file("ca.pem");
    const ProbeRun run = run_probe({"is_highscore", "send_score", "get_scores"}, settings);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, std::string(error_1001) + error_1001 + error_1001);
    // Three exchanges fail, yet err holds exactly one line: the reason is told once per run.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("certificate was refused"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Certificates, RefusedCertificate,
                         testing::Values(RefusedCase{"issuer not trusted", "server", false,
                                                     "unable to get local issuer certificate"},
                                         RefusedCase{
                                             "issued for another host name", "other-host", true,
                                             "no alternative certificate subject name matches"}));

TEST_F(Https, AServerThatSpeaksNoTlsGives1001) {
    // A plain TCP server behind an https address: the handshake fails, which gives 1001 but,
    // unlike a refused certificate, nothing on err.
    RawTcpServer plain(RawTcpServer::reply_and_close, "HTTP/1.1 200 OK\r\n\r\ntrue");
    const ProbeRun run = run_probe(
        {"is_highscore"}, {{"GLORBIX_SERVER", address(plain.port())}, {"GLORBIX_TIMEOUT", "5"}});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, error_1001);
    EXPECT_EQ(run.err, "");
}

// The database password never shows in the log or on standard error of the
// real binary, in any form a libpq URI carries it: runs that serve, and runs
// that fail at start (a database that does not answer, a URI libpq quotes
// back in its error).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "database_password.h"
#include "server_harness.h"

namespace {

const char *const send_score = "/games/glorbix/send_score.php";

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the binary with `database` until it ends by itself, logging to
// `log` (standard error to `log`.stderr); its exit status, -1 if it was
// still running after a minute (then it is killed).
int run_to_end(const std::string &database, const std::string &log) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int errors = ::open((log + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errors, STDERR_FILENO);
        execl(GLORBIX_SERVER_BINARY, GLORBIX_SERVER_BINARY, "--port", "0", "--db", database.c_str(),
              "--db-wait", "1", "--log-file", log.c_str(), nullptr);
        _exit(127);
    }
    for (int waited = 0; waited < 6000; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A port of 127.0.0.1 that nobody listens on.
int closed_port() {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
    close(sock);
    return ntohs(address.sin_port);
}

struct Form {
    const char *what;
    std::string userinfo;             // between "postgresql://" and the host
    std::string query;                // after the database name, with its "?"
    std::vector<std::string> secrets; // none of them may show
    bool serves;                      // else the start fails
};

TEST(DatabasePassword, NeverShowsInTheLogOrOnStandardError) {
    if (store_under_test() != StoreKind::postgresql)
        GTEST_SKIP() << "a PostgreSQL password";
    TestDatabase database;
    // postgresql://postgres@127.0.0.1:PORT/NAME; the tests' server trusts
    // every local user, so a password is taken and not needed.
    const std::string &uri = database.location();
    std::string host_and_rest = uri.substr(uri.find('@') + 1);
    std::string unreachable = "127.0.0.1:" + std::to_string(closed_port()) +
                              host_and_rest.substr(host_and_rest.find('/'));
    const Form forms[] = {
        {"in the user part", "postgres:Sup3rSecret@", "", {"Sup3rSecret"}, true},
        {"percent-encoded", "postgres:Sup3r%53ecret@", "", {"Sup3r%53ecret", "Sup3rSecret"}, true},
        {"as a query parameter", "postgres@", "?password=Sup3rSecret", {"Sup3rSecret"}, true},
        {"as a query parameter, the key percent-encoded",
         "postgres@",
         "?connect_timeout=5&pass%77ord=Sup3rSecret",
         {"Sup3rSecret"},
         true},
        {"a database that does not answer", "postgres:Sup3rSecret@", "", {"Sup3rSecret"}, false},
        {"libpq quotes the URI back", "postgres:Sup3rSecret@[::1", "", {"Sup3rSecret"}, false},
        {"libpq quotes the password back",
         "postgres:Sup3r%zzSecret@",
         "",
         {"Sup3r%zzSecret"},
         false},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.what);
        TempDir dir;
        std::string log = dir.file("server.log");
        std::string where = form.what == std::string("a database that does not answer")
                                ? unreachable
                                : host_and_rest;
        std::string location = "postgresql://" + form.userinfo + where + form.query;
        if (form.serves) {
            ChildServer server(location, log);
            auto client = server.client();
            ASSERT_NO_FATAL_FAILURE(
                check_status(post_form(client, send_score, "name=Ann&score=5"), 200));
            EXPECT_EQ(server.stop_politely(), 0);
        } else {
            EXPECT_EQ(run_to_end(location, log), 1);
        }
        std::string said = read_file(log) + read_file(log + ".stderr");
        for (const std::string &secret : form.secrets)
            EXPECT_EQ(said.find(secret), std::string::npos) << said;
        // The lines still name the database, the password masked.
        EXPECT_NE(said.find("postgresql://postgres"), std::string::npos) << said;
    }
}

// The forms the binary cannot be given whole (a key=value string is taken
// for a SQLite file name, but shown all the same), and the edges of a URI.
TEST(DatabasePassword, IsMaskedInEveryFormItCanTake) {
    const std::pair<std::string, std::string> table[] = {
        {"scores.db", "scores.db"},
        {"/var/lib/glorbix/scores.db", "/var/lib/glorbix/scores.db"},
        {"postgresql://glorbix@db/glorbix", "postgresql://glorbix@db/glorbix"},
        {"postgresql://glorbix:@db/glorbix", "postgresql://glorbix:***@db/glorbix"},
        {"postgres://u:p:q@h1:5432,h2/d?password=x&sslmode=require",
         "postgres://u:***@h1:5432,h2/d?password=***&sslmode=require"},
        // The user part ends at the first "@" before any "/".
        {"postgresql://u:p?w@h/d", "postgresql://u:***@h/d"},
        {"postgresql://h/d?Password=x", "postgresql://h/d?Password=x"}, // keys are exact
        {"host=db password=s3cret dbname=glorbix", "host=db password=*** dbname=glorbix"},
        {"password = 'it\\'s secret' host=db", "password = *** host=db"},
        {"  password=a\\ b", "  password=***"},
    };
    for (const auto &[location, masked] : table)
        EXPECT_EQ(scoreserver::masked_location(location), masked);

    // Quoted back by the database's client library, whole or in part.
    const std::string location = "host=db password='it\\'s%20secret'";
    EXPECT_EQ(scoreserver::without_password("bad \"" + location + "\"; it's%20secret, it's secret",
                                            location),
              "bad \"host=db password=***\"; ***, it's secret");
}

} // namespace

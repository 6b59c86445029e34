/*
 * Starts the score server for tests either in a thread of this process or as a forked child
 * running the real binary, and offers HTTP helpers over it. InProcessServer opens the server
 * before starting the thread that runs it, so the port is known when construction returns;
 * ChildServer forks, execs and then learns the chosen port by reading the log file. run_server
 * runs the binary only until it exits, reports that it listens, or runs out of time.
 */
#include "server_harness.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

scoreserver::Settings test_settings(const std::string &database, int top) {
    scoreserver::Settings settings;
    settings.port = 0;
    settings.database = database;
    settings.top = top;
    settings.request_rate_per_minute = 0;
    settings.submit_rate_per_minute = 0;
    settings.round_rate_per_minute = 0;
    return settings;
}

InProcessServer::InProcessServer(const std::string &database, int top)
    : InProcessServer(test_settings(database, top)) {}

InProcessServer::InProcessServer(const scoreserver::Settings &settings) {
    // open runs on the calling thread so a failure throws from the constructor rather than inside
    // a thread, and the port is settled before port() is asked.
    server_ = std::make_unique<scoreserver::ScoreServer>(settings);
    std::string error;
    if (!server_->open(error))
        throw std::runtime_error("server did not start: " + error);
    thread_ = std::thread([this] {
        std::string error;
        server_->run(error);
    });
}

InProcessServer::~InProcessServer() {
    // stop must come before join, since the join waits for run to return.
    server_->stop();
    thread_.join();
}

httplib::Client InProcessServer::client() const {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(10);
    return c;
}

namespace {

// Reads the port from the server's "listening on http(s)://ADDRESS:PORT"
// line (the shell scripts read it with tools/server-port.sh), written past
// `start` bytes of the file.
int wait_for_port(const std::string &log_file, std::streamoff start, pid_t pid) {
    const std::string listening = "listening on http";
    // 6000 tries 10 ms apart; the log is reopened and re-read from `start` on each try, since the
    // server may still be writing it.
    for (int tries = 0; tries < 6000; ++tries) { // a minute: only a stuck start takes that
        std::ifstream log(log_file);
        log.seekg(start);
        std::string line;
        while (std::getline(log, line)) {
            auto address = line.find(listening);
            auto colon = line.find(':', line.find("://", address) + 3);
            if (address != std::string::npos && colon != std::string::npos)
                return std::atoi(line.c_str() + colon + 1);
        }
        // Reaps a child that already died, so a failed start throws at once instead of waiting out
        // the minute.
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            throw std::runtime_error("server exited at start");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("server did not report its port");
}

} // namespace

ChildServer::ChildServer(const std::string &database, const std::string &log_file,
                         const std::vector<std::string> &flags, Log log) {
    std::streamoff start = 0; // no "listening" line from an earlier run is read
    if (log == Log::fresh)
        std::ofstream(log_file, std::ios::trunc).close();
    else if (std::filesystem::exists(log_file))
        start = static_cast<std::streamoff>(std::filesystem::file_size(log_file));
    std::vector<std::string> args = {GLORBIX_SERVER_BINARY,
                                     "--port",
                                     "0",
                                     "--db",
                                     database,
                                     "--log-file",
                                     log_file,
                                     "--request-rate",
                                     "0",
                                     "--submit-rate",
                                     "0",
                                     "--round-rate",
                                     "0"};
    args.insert(args.end(), flags.begin(), flags.end());
    // argv points into args, which must stay alive and unchanged until execv; it is built before
    // fork so the child does little more than redirect and exec.
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives a test that crashed
        std::string errors = log_file + ".stderr";
        int log = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nothing = ::open("/dev/null", O_RDWR);
        dup2(log, STDERR_FILENO);
        dup2(nothing, STDOUT_FILENO); // the test's own output pipe stays the test's
        execv(GLORBIX_SERVER_BINARY, argv.data());
        // _exit ends a child whose exec failed without running the parent's atexit handlers or
        // flushing its copied stdio buffers; 127 is the shells' code for a command that could not
        // run.
        _exit(127);
    }
    port_ = wait_for_port(log_file, start, pid_);
}

ChildServer::~ChildServer() {
    if (pid_ > 0)
        kill_hard();
}

httplib::Client ChildServer::client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10);
    c.set_connection_timeout(2);
    return c;
}

void ChildServer::kill_hard() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int ChildServer::stop_politely(double seconds) {
    kill(pid_, SIGTERM);
    return wait_for_exit(seconds);
}

int ChildServer::wait_for_exit(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The do-while checks at least once, so seconds of 0 still reports a child that has exited. A
    // death by signal gives 128 plus its number, e.g. SIGKILL gives 137. On -1 pid_ stays set and
    // the destructor later kills it.
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

ServerRun run_server(const std::vector<std::string> &command, double seconds) {
    TempDir dir;
    std::string output_file = dir.file("output");
    std::vector<std::string> args = command;
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // One file receives both output streams, so the parent can search it for the listening
        // line.
        int output = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // execvp searches PATH, so the command may be a wrapper such as setpriv named without a
        // path.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ServerRun run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // A child killed here, at the deadline or once listening, leaves status at -1.
        if (std::chrono::steady_clock::now() >= deadline ||
            file_text(output_file).find("listening on http") != std::string::npos) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.output = file_text(output_file);
    return run;
}

httplib::Result post_form(httplib::Client &client, const char *path, const std::string &body) {
    return client.Post(path, body, "application/x-www-form-urlencoded");
}

void check_status(const httplib::Result &res, int status) {
    // ASSERT_TRUE returns from this helper only and the test goes on; it also keeps the next line
    // from dereferencing an empty result.
    ASSERT_TRUE(res) << "no answer: " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, status) << res->body;
}

std::vector<Row> parse_board(const std::string &body) {
    std::vector<Row> board;
    nlohmann::json document = nlohmann::json::parse(body);
    for (const auto &entry : document.at("scores"))
        board.push_back(
            {entry.at("name").get<std::string>(), std::stoi(entry.at("score").get<std::string>())});
    return board;
}

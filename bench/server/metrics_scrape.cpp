// The time of a /metrics scrape with an empty rate table against one that
// holds 100,000 client addresses (the most it keeps).
//
//   metrics_scrape SERVER_BINARY [ROUNDS [SCRAPES]]
//
// Starts two glorbix-servers on SQLite files in a temporary folder, each
// with --admin-listen on 127.0.0.1, and trusting 127.0.0.1 as a proxy so that
// X-Forwarded-For names the client. The second one's rate table is filled
// with 100,000 addresses (one request each, under a limit of one request a
// minute, so none of them is forgotten), and the tool checks that its
// glorbix_rate_table_entries says so. Then, in each of ROUNDS (default 21)
// rounds, it scrapes each server SCRAPES (default 50) times over a
// keep-alive connection, the two in turn and each first in every other
// round, and prints per server the median of every scrape, the lowest and
// highest median of a round, and the 99th percentile: the time from sending
// the request to having read the whole answer, on the client.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int table_size = 100000;

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The port after `marker` in the log, once it is there.
int port_after(const std::string &log, const std::string &marker) {
    for (int tries = 0; tries < 3000; ++tries) {
        std::string text = file_text(log);
        auto at = text.find(marker);
        if (at != std::string::npos)
            return std::atoi(text.c_str() + at + marker.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("no '" + marker + "' in " + log + ":\n" + file_text(log));
}

struct Server {
    pid_t pid = -1;
    int port = 0;
    int admin = 0;

    Server(const std::string &binary, const fs::path &folder, const std::string &name) {
        std::string log = (folder / (name + ".log")).string();
        std::vector<std::string> args = {binary,
                                         "--port",
                                         "0",
                                         "--db",
                                         (folder / (name + ".db")).string(),
                                         "--log-file",
                                         log,
                                         "--admin-listen",
                                         "127.0.0.1:0",
                                         "--trusted-proxy",
                                         "127.0.0.1",
                                         "--request-rate",
                                         "1",
                                         "--request-burst",
                                         "2"};
        std::vector<char *> argv;
        for (auto &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        port = port_after(log, "listening on http://127.0.0.1:");
        admin = port_after(log, "metrics on http://127.0.0.1:");
    }
    ~Server() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// One request from each of `count` addresses 10.X.Y.Z, from 8 keep-alive
// clients at once.
void fill_rate_table(int port, int count) {
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            for (int i = next++; i < count; i = next++) {
                char address[32];
                std::snprintf(address, sizeof address, "10.%d.%d.%d", (i >> 16) & 255,
                              (i >> 8) & 255, i & 255);
                auto res =
                    client.Get("/games/glorbix/get_scores.php", {{"X-Forwarded-For", address}});
                if (!res || res->status != 200)
                    failed = true;
            }
        });
    for (auto &client : clients)
        client.join();
    if (failed)
        throw std::runtime_error("a request filling the rate table failed");
}

double figure(const std::string &scrape, const std::string &series) {
    auto at = scrape.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::atof(scrape.c_str() + at + series.size() + 2);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

struct Timings {
    std::vector<double> all; // milliseconds
    std::vector<double> round_medians;
};

void scrape_round(httplib::Client &client, int scrapes, Timings &timings) {
    std::vector<double> round;
    for (int i = 0; i < scrapes; ++i) {
        auto start = Clock::now();
        auto res = client.Get("/metrics");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!res || res->status != 200)
            throw std::runtime_error("a scrape failed");
        round.push_back(ms);
        timings.all.push_back(ms);
    }
    timings.round_medians.push_back(median(round));
}

void print(const char *what, const Timings &timings) {
    auto [lowest, highest] =
        std::minmax_element(timings.round_medians.begin(), timings.round_medians.end());
    std::printf("%-22s %8.4f (%.4f-%.4f) %10.4f\n", what, median(timings.all), *lowest, *highest,
                percentile(timings.all, 0.99));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: metrics_scrape SERVER_BINARY [ROUNDS [SCRAPES]]\n");
        return 2;
    }
    int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    int scrapes = argc > 3 ? std::atoi(argv[3]) : 50;
    char folder_template[] = "/tmp/metrics_scrape.XXXXXX";
    fs::path folder = mkdtemp(folder_template);
    try {
        Server empty(argv[1], folder, "empty");
        Server full(argv[1], folder, "full");
        auto start = Clock::now();
        fill_rate_table(full.port, table_size);
        std::printf("filled the rate table with %d addresses in %.1f s\n", table_size,
                    std::chrono::duration<double>(Clock::now() - start).count());

        httplib::Client to_empty("127.0.0.1", empty.admin), to_full("127.0.0.1", full.admin);
        to_empty.set_keep_alive(true);
        to_full.set_keep_alive(true);
        std::string scrape = to_full.Get("/metrics")->body;
        double entries = figure(scrape, "glorbix_rate_table_entries{table=\"requests\"}");
        std::printf("glorbix_rate_table_entries{table=\"requests\"} %.0f, scrape of %zu bytes\n",
                    entries, scrape.size());
        if (entries != table_size)
            throw std::runtime_error("the rate table does not hold them all");

        Timings of_empty, of_full;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                scrape_round(to_empty, scrapes, of_empty);
                scrape_round(to_full, scrapes, of_full);
            } else {
                scrape_round(to_full, scrapes, of_full);
                scrape_round(to_empty, scrapes, of_empty);
            }
        }
        std::printf("\nGET /metrics over keep-alive, %d rounds of %d scrapes each, in turn\n",
                    rounds, scrapes);
        std::printf("%-22s %8s %-15s %10s\n", "rate table", "ms", "(round medians)", "p99 ms");
        print("empty", of_empty);
        print("100,000 addresses", of_full);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "metrics_scrape: %s\n", e.what());
        fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}

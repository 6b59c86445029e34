// Load for the verified-rounds benchmark (verified.sh): send_score with a
// round and its log against send_score with a name and a score only, a fixed
// number of submissions each, from a number of keep-alive clients at once.
//
//   verified_load prepare PORT COUNT FILE
//       takes COUNT tickets from the server (new_round, 64 clients at once),
//       plays a round of the tests' scripted player on each ticket's seed (the
//       mix of styles of tests/support/player) and writes one send_score body
//       per line to FILE, each with an id of its own (random, as the game's)
//   verified_load send PORT CLIENTS FILE
//       sends every body of FILE once
//   verified_load plain PORT CLIENTS COUNT
//       sends COUNT bodies of a name, a score and an id, the scores counting
//       up from 0
//   verified_load plain PORT CLIENTS FILE
//       sends the name and the score of every body of FILE, each with a new
//       id and without its round and log: the same submissions unverified
//
// prepare prints tickets a second and the logs' median size; send and plain
// print the submissions answered 200 a second and any other answers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "round_log.h"
#include "scripted_player.h"

namespace {

using Clock = std::chrono::steady_clock;

const char *const form = "application/x-www-form-urlencoded";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A submission id as the game draws them: 128 random bits, new in every run
// (a repeated id would be answered as a repeat, without a commit).
std::string random_id() {
    static std::mutex lock;
    static std::mt19937_64 draw{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(draw()),
                  static_cast<unsigned long long>(draw()));
    return id;
}

// Runs `work(client, i)` for i in [0, count) from `clients` threads, each
// with a keep-alive connection of its own.
template <class Work> void from_clients(int port, int clients, std::size_t count, Work work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true); // header and body go in two writes
            client.set_read_timeout(60);
            for (std::size_t i; (i = next++) < count;)
                work(client, i);
        });
    for (auto &thread : threads)
        thread.join();
}

// The rounds the scripted player plays on the tickets' seeds: the tests' mix.
std::string played_body(std::size_t index, const std::string &round, std::uint32_t seed) {
    PlayStyle style = style_of_round(static_cast<std::uint32_t>(index));
    for (std::uint32_t choices = static_cast<std::uint32_t>(index);; ++choices) {
        PlayedRound played = play_scripted_round(seed, style, choices);
        std::optional<std::string> log = protocol::round_log_text(played.log);
        if (played.hit && log)
            return "name=Bench&score=" + std::to_string(played.score) + "&id=" + random_id() +
                   "&round=" + round + "&log=" + *log;
    }
}

int prepare(int port, std::size_t count, const std::string &file) {
    std::vector<std::string> rounds(count);
    std::vector<std::uint32_t> seeds(count);
    std::atomic<std::size_t> failed{0};
    auto start = Clock::now();
    from_clients(port, 64, count, [&](httplib::Client &client, std::size_t i) {
        auto res = client.Post("/games/glorbix/new_round.php", "", form);
        if (!res || res->status != 200) {
            ++failed;
            return;
        }
        // {"round":"<32 hex>","rules":"1","seed":"<digits>"}, as the server writes it.
        const std::string &body = res->body;
        auto round = body.find("\"round\":\"") + 9;
        auto seed = body.find("\"seed\":\"") + 8;
        rounds[i] = body.substr(round, 32);
        seeds[i] = static_cast<std::uint32_t>(std::stoul(body.substr(seed)));
    });
    double took = seconds_since(start);
    if (failed > 0) {
        std::fprintf(stderr, "verified_load: %zu tickets not had\n", failed.load());
        return 1;
    }
    std::printf("tickets: %zu in %.2f s: %.0f a second\n", count, took, count / took);

    std::vector<std::string> bodies(count);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> players;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        players.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;)
                bodies[i] = played_body(i, rounds[i], seeds[i]);
        });
    for (auto &player : players)
        player.join();
    std::vector<std::size_t> sizes;
    std::ofstream out(file);
    for (const std::string &body : bodies) {
        out << body << '\n';
        sizes.push_back(body.size() - body.find("&log=") - 5);
    }
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    std::printf("rounds played: %zu, median log text %zu bytes\n", count, sizes[sizes.size() / 2]);
    return out ? 0 : 1;
}

int send(int port, int clients, const std::vector<std::string> &bodies, const char *what) {
    std::mutex lock;
    std::map<std::string, std::size_t> others; // answer -> how often
    std::atomic<std::size_t> stored{0};
    auto start = Clock::now();
    from_clients(port, clients, bodies.size(), [&](httplib::Client &client, std::size_t i) {
        auto res = client.Post("/games/glorbix/send_score.php", bodies[i], form);
        if (res && res->status == 200) {
            ++stored;
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        ++others[res ? std::to_string(res->status) + " " + res->body.substr(0, 40) : "no answer"];
    });
    double took = seconds_since(start);
    std::printf("%s: %zu answered 200 in %.2f s: %.0f a second", what, stored.load(), took,
                stored / took);
    for (const auto &other : others)
        std::printf("; %zu x %s", other.second, other.first.c_str());
    std::printf("\n");
    return others.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (argc != 5 || (mode != "prepare" && mode != "send" && mode != "plain")) {
        std::fprintf(stderr, "usage: verified_load prepare PORT COUNT FILE\n"
                             "       verified_load send PORT CLIENTS FILE\n"
                             "       verified_load plain PORT CLIENTS COUNT|FILE\n");
        return 2;
    }
    int port = std::atoi(argv[2]);
    if (mode == "prepare")
        return prepare(port, std::stoul(argv[3]), argv[4]);
    std::vector<std::string> bodies;
    const char *label = "with logs";
    if (mode == "send") {
        std::ifstream in(argv[4]);
        for (std::string line; std::getline(in, line);)
            bodies.push_back(line);
    } else if (std::string(argv[4]).find_first_not_of("0123456789") != std::string::npos) {
        label = "without, the rounds' scores";
        std::ifstream in(argv[4]);
        for (std::string line; std::getline(in, line);) {
            auto id = line.find("&id=");
            bodies.push_back(line.substr(0, id) + "&id=" + random_id());
        }
    } else {
        label = "without, scores counting up";
        for (std::size_t i = 0, count = std::stoul(argv[4]); i < count; ++i)
            bodies.push_back("name=Bench&score=" + std::to_string(i % 100000) +
                             "&id=" + random_id());
    }
    return send(port, std::atoi(argv[3]), bodies, label);
}

// Hostile clients against the real glorbix-server binary on 127.0.0.1. While
// each attack runs, a normal client asks for the board every 50 ms and every
// answer must come within the request timeout: a client starved by the
// attack waits as long as a hostile connection is let be, and how fast the
// answers come on a quiet machine is for the benchmarks. Afterwards the
// attack must have stored nothing, and SIGTERM must end the server with
// status 0 in time. Each case prints what it measured.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>

#include "raw_client.h"
#include "score_server.h"
#include "server_harness.h"

namespace {

// A board as the game reads it: each entry's public id (random) and
// verified flag left out.
std::string names_and_scores(std::string board) {
    for (const char *member : {"\"id\":\"", "\"verified\":"}) {
        for (std::size_t at; (at = board.find(member)) != std::string::npos;) {
            std::size_t end = board.find_first_of(",}", at);
            if (board[end] == ',')
                ++end; // the comma after it
            else if (at > 0 && board[at - 1] == ',')
                --at; // the comma before it
            board.erase(at, end - at);
        }
    }
    return board;
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char *const get_scores = "/games/glorbix/get_scores.php";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fixed(double value, int decimals = 2) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << value;
    return out.str();
}

std::string request(const std::string &method, const std::string &path,
                    const std::string &body = "", const std::string &extra_headers = "") {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers;
    if (!body.empty() || method == "POST")
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string submission(const std::string &name, int score) {
    return request("POST", "/games/glorbix/send_score.php",
                   "name=" + name + "&score=" + std::to_string(score));
}

// A figure of the server process from /proc: VmRSS, VmHWM (kB).
long memory_kb(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// What a case works with and what it reports.
struct Attack {
    int port;
    pid_t pid;
    int request_timeout;
    Prober *prober;
    // Set when the case stopped probing, and sent SIGTERM, itself.
    std::optional<Prober::Figures> probed = {};
    Clock::time_point sigterm_sent = {};
    std::vector<Row> stored = {}; // what the case stored on purpose, in order
    std::string figures = {};     // what it measured

    void note(const std::string &text) { figures += (figures.empty() ? "" : "; ") + text; }
};

// Watches many connections at once until the server has ended each or the
// time is up; returns when each was ended, in seconds from `start` (a
// negative figure for one still open).
std::vector<double> wait_until_ended(std::vector<RawConnection> &connections,
                                     Clock::time_point start, double seconds,
                                     const std::function<void()> &between = {}) {
    std::vector<double> ended(connections.size(), -1);
    std::size_t open = connections.size();
    char buffer[4096];
    while (open > 0 && seconds_since(start) < seconds) {
        std::vector<pollfd> watched;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < connections.size(); ++i)
            if (ended[i] < 0) {
                watched.push_back({connections[i].fd(), POLLIN, 0});
                which.push_back(i);
            }
        poll(watched.data(), watched.size(), 20);
        for (std::size_t k = 0; k < watched.size(); ++k) {
            if (!(watched[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = recv(watched[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                ended[which[k]] = seconds_since(start);
                --open;
            }
        }
        if (between)
            between();
    }
    return ended;
}

// Every connection ended, and the last of them after how long.
void expect_all_ended(const std::vector<double> &ended, double within, const std::string &what,
                      Attack &attack) {
    double last = 0;
    int open = 0;
    for (double when : ended) {
        open += when < 0;
        last = std::max(last, when);
    }
    EXPECT_EQ(open, 0) << what << " still open";
    EXPECT_LE(last, within) << what;
    attack.note(std::to_string(ended.size() - open) + " of " + std::to_string(ended.size()) + " " +
                what + " ended by the server, the last after " + fixed(last) + " s");
}

// 64 connections from one address, each sending `head` at once and then
// `dripped` a byte every `interval`: the whole of it would take about three
// times the request timeout, so the deadline must end each connection before
// the last byte (nothing of it is stored).
void drip(Attack &attack, const std::string &head, const std::string &dripped,
          std::chrono::milliseconds interval, const std::string &what) {
    const double dripping = std::chrono::duration<double>(interval).count() * dripped.size();
    std::vector<RawConnection> drips;
    for (int i = 0; i < 64; ++i) {
        drips.emplace_back(attack.port, source_address(0, 64));
        ASSERT_TRUE(drips.back().ok());
        ASSERT_TRUE(head.empty() || drips.back().send(head));
    }
    auto start = Clock::now();
    std::size_t sent = 0;
    auto last_drip = Clock::now();
    auto ended = wait_until_ended(drips, start, dripping, [&] {
        if (Clock::now() - last_drip < interval || sent >= dripped.size())
            return;
        last_drip = Clock::now();
        for (auto &d : drips)
            d.send_some(dripped.substr(sent, 1));
        ++sent;
    });
    expect_all_ended(ended, dripping, what, attack);
    EXPECT_LT(sent, dripped.size()) << "all of it went out before the deadline";
}

// A request a byte every 60 ms: about 6 s for all of it.
void slow_headers(Attack &attack) {
    drip(attack, "", submission("Slow", 99), 60ms, "connections dripping a header");
}

// A whole header, then the body a byte every 300 ms: about 6 s for all of it.
void slow_bodies(Attack &attack) {
    const std::string body = "name=Slow&score=12345";
    const std::string whole = request("POST", "/games/glorbix/send_score.php", body);
    drip(attack, whole.substr(0, whole.size() - body.size()), body, 300ms,
         "connections dripping a body");
}

// 10,000 connections that say nothing, from 200 addresses; the server is
// allowed a few more than that in all, so the prober still gets in.
void idle_connections(Attack &attack) {
    const int count = 10000, idle_timeout = 3;
    long files = scoreserver::raise_open_file_limit();
    ASSERT_GE(files, count + 100) << "this test needs to open " << count << " connections";
    auto start = Clock::now();
    std::vector<RawConnection> idle;
    idle.reserve(count);
    for (int i = 0; i < count; ++i) {
        idle.emplace_back(attack.port, source_address(i, 50));
        ASSERT_TRUE(idle.back().ok()) << "connection " << i;
    }
    double opening = seconds_since(start);
    auto opened = Clock::now();
    // Taken and held, not refused: none ends in the first second.
    auto early = wait_until_ended(idle, opened, 1.0);
    EXPECT_EQ(std::count_if(early.begin(), early.end(), [](double t) { return t >= 0; }), 0);
    // Without the idle timeout they would be held until the test closes them.
    auto ended = wait_until_ended(idle, opened, 2.0 * idle_timeout);
    attack.note("opened in " + fixed(opening) + " s");
    expect_all_ended(ended, 2.0 * idle_timeout, "idle connections (seconds after the last opened)",
                     attack);
}

// Connections opened and dropped at once, half of them with a reset, from
// four threads for 3 s (at most 20,000).
void connect_and_close(Attack &attack) {
    std::atomic<int> made{0}, failed{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000 && seconds_since(start) < 3; ++i) {
                RawConnection c(attack.port, source_address(t * 20 + i % 20, 1));
                if (!c.ok()) {
                    ++failed;
                    continue;
                }
                if (i % 2)
                    c.reset();
                ++made;
            }
        });
    for (auto &t : threads)
        t.join();
    attack.note(std::to_string(made.load()) + " connections opened and dropped in " +
                fixed(seconds_since(start)) + " s, " + std::to_string(failed.load()) +
                " not taken");
    EXPECT_GT(made.load(), 1000);
}

// The connections from `source` that the server process still holds open:
// lines of /proc/net/tcp on its port with that peer and an owner (a socket
// the server has closed may linger in the kernel without one, inode 0). The
// kernel does not take that table in one piece: while other connections come
// and go a line can be shown twice or left out, so the sockets are told
// apart by inode, over two readings.
int held_from(int port, const std::string &source) {
    in_addr peer{};
    inet_pton(AF_INET, source.c_str(), &peer);
    char wanted_peer[16];
    std::snprintf(wanted_peer, sizeof wanted_peer, "%08X", peer.s_addr);
    std::set<std::string> held;
    for (int reading = 0; reading < 2; ++reading) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line); // the column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (std::stoi(local.substr(9), nullptr, 16) == port &&
                remote.compare(0, 8, wanted_peer) == 0 && inode != "0")
                held.insert(inode);
        }
    }
    return static_cast<int>(held.size());
}

// A full board of ten, stored through a connection of its own.
void seed_board(Attack &attack) {
    RawConnection seeder(attack.port);
    for (int i = 1; i <= 10; ++i) {
        Row row{"Player-with-a-long-" + std::to_string(i % 10), 1000 * i};
        ASSERT_TRUE(seeder.send(submission(row.name, row.score)));
        ASSERT_EQ(status_of(seeder.read_response(5)), 200);
        attack.stored.push_back(row);
    }
}

// 64 connections that send a stream of pipelined requests for a full board
// (about 500 bytes an answer) and never read the answers: once the kernel's
// buffers are full the server's writes stall, and the deadline ends them.
void never_reading(Attack &attack) {
    ASSERT_NO_FATAL_FAILURE(seed_board(attack));
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += request("GET", get_scores);
    std::vector<RawConnection> clients;
    for (int i = 0; i < 64; ++i) {
        clients.emplace_back(attack.port, source_address(0, 64), 4096);
        ASSERT_TRUE(clients.back().ok());
    }
    long before = memory_kb(attack.pid, "VmRSS");
    // Sends for a second, as much as the connections take.
    auto start = Clock::now();
    std::size_t sent = 0;
    while (seconds_since(start) < 1) {
        for (auto &c : clients)
            sent += c.send_some(many);
        std::this_thread::sleep_for(5ms);
    }
    auto stalled = Clock::now();
    int held = held_from(attack.port, source_address(0, 64));
    EXPECT_EQ(held, 64) << "connections the server holds while they stall";
    // First the server answers what the kernel had already taken in, until
    // its writes stall; from there the deadline runs. Without a deadline on
    // writing they would be held until the test closes them.
    const double watched = attack.request_timeout + 6.0;
    double last = 0;
    while (held > 0 && seconds_since(stalled) < watched) {
        std::this_thread::sleep_for(50ms);
        held = held_from(attack.port, source_address(0, 64));
        last = seconds_since(stalled);
    }
    long peak = memory_kb(attack.pid, "VmHWM");
    int reset = static_cast<int>(std::count_if(
        clients.begin(), clients.end(), [](const auto &c) { return c.ended_without_reading(); }));
    EXPECT_EQ(held, 0) << "connections that never read still held by the server after "
                       << fixed(watched) << " s";
    EXPECT_EQ(reset, 64) << "connections the server did not end";
    attack.note(std::to_string(sent / 1024) +
                " KiB of requests taken by the kernel (mostly into the clients' own send buffers); "
                "all 64 let go " +
                fixed(last) + " s after the last was sent; server memory " +
                std::to_string(before / 1024) + " MB before, peak " + std::to_string(peak / 1024) +
                " MB");
}

// get_scores with 2,000 byte ranges, 64 clients at once, three each: the
// answer is the whole board, 200, every time.
void many_ranges(Attack &attack) {
    RawConnection seeder(attack.port);
    for (const Row &row : std::vector<Row>{{"Ann", 120}, {"Bob", 95}}) {
        ASSERT_TRUE(seeder.send(submission(row.name, row.score)));
        ASSERT_EQ(status_of(seeder.read_response(5)), 200);
        attack.stored.push_back(row);
    }
    const std::string board = R"({"scores":[{"name":"Ann","score":"120"},)"
                              R"({"name":"Bob","score":"95"}]})";
    std::string ranges = "Range: bytes=0-0";
    for (int i = 1; i < 2000; ++i)
        ranges += ",0-0";
    ranges += "\r\n";
    const std::string ask = request("GET", get_scores, "", ranges);
    long before = memory_kb(attack.pid, "VmRSS");
    std::atomic<int> whole{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 64; ++c)
        clients.emplace_back([&] {
            RawConnection client(attack.port, source_address(1, 64));
            for (int i = 0; i < 3; ++i) {
                std::string answer;
                if (client.send(ask))
                    answer = client.read_response(5);
                whole += status_of(answer) == 200 && names_and_scores(body_of(answer)) == board &&
                         header_of(answer, "Content-Range").empty();
            }
        });
    for (auto &c : clients)
        c.join();
    EXPECT_EQ(whole.load(), 64 * 3);
    attack.note(std::to_string(whole.load()) + " of 192 answers 200 with the whole board (" +
                std::to_string(ask.size()) + "-byte requests); server memory " +
                std::to_string(before / 1024) + " MB before, peak " +
                std::to_string(memory_kb(attack.pid, "VmHWM") / 1024) + " MB");
}

struct Framing {
    const char *what;
    std::string bytes;
    int status;
};

// Requests whose end could be read two ways, each followed on the same
// connection by a submission a proxy might not have seen: refused, the
// connection closed, the submission never read. The last two are sound and
// answered.
void framing(Attack &attack) {
    const std::string smuggled = submission("Smuggled", 1);
    const std::string form = "score=1";
    const std::string post = "POST /games/glorbix/is_highscore.php HTTP/1.1\r\n";
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::vector<Framing> cases = {
        {"two different Content-Length",
         post + host + "Content-Length: 7\r\nContent-Length: 8\r\n\r\n" + form + "x", 400},
        {"two equal Content-Length",
         post + host + "Content-Length: 7\r\nContent-Length: 7\r\n\r\n" + form, 400},
        {"a list as Content-Length", post + host + "Content-Length: 7, 7\r\n\r\n" + form, 400},
        {"Content-Length: 16abc", post + host + "Content-Length: 16abc\r\n\r\n" + form, 400},
        {"Content-Length: -7", post + host + "Content-Length: -7\r\n\r\n" + form, 400},
        {"Content-Length: +7", post + host + "Content-Length: +7\r\n\r\n" + form, 400},
        {"Content-Length then chunked",
         post + host + "Content-Length: 12\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n" + form +
             "\r\n0\r\n\r\n",
         400},
        {"chunked then Content-Length",
         post + host + "Transfer-Encoding: chunked\r\nContent-Length: 12\r\n\r\n7\r\n" + form +
             "\r\n0\r\n\r\n",
         400},
        {"gzip then Content-Length",
         post + host + "Transfer-Encoding: gzip\r\nContent-Length: 7\r\n\r\n" + form, 400},
        {"Transfer-Encoding other than chunked",
         post + host + "Transfer-Encoding: gzip, chunked\r\n\r\n7\r\n" + form + "\r\n0\r\n\r\n",
         400},
        {"a bad chunk size", post + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + form, 400},
        {"HTTP/1.1 without Host",
         "POST /games/glorbix/is_highscore.php HTTP/1.1\r\nContent-Length: 7\r\n\r\n" + form, 400},
        {"two Hosts", post + host + host + "Content-Length: 7\r\n\r\n" + form, 400},
        {"bare line feeds",
         "POST /games/glorbix/is_highscore.php HTTP/1.1\nHost: x\nContent-Length: 7\n\n" + form,
         400},
        {"HTTP/2.0 in the request line",
         "GET /games/glorbix/get_scores.php HTTP/2.0\r\n" + host + "\r\n", 400},
        {"a header over 8 KiB",
         "GET /games/glorbix/get_scores.php HTTP/1.1\r\n" + host +
             "X-Padding: " + std::string(9000, 'p') + "\r\n\r\n",
         431},
        {"a body over 1024 bytes",
         post + host + "Content-Length: 2000\r\n\r\n" + std::string(2000, 'b'), 413},
        {"a chunked body over 1024 bytes",
         post + host + "Transfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'b') +
             "\r\n0\r\n\r\n",
         413},
    };
    int refused = 0;
    for (const Framing &c : cases) {
        RawConnection client(attack.port, source_address(2, 64));
        ASSERT_TRUE(client.ok());
        client.send(c.bytes + smuggled);
        bool closed = false;
        std::string everything = client.read_until_closed(3, &closed);
        EXPECT_EQ(status_of(everything), c.status) << c.what << ": " << everything;
        EXPECT_EQ(everything.find("\nHTTP/1."), std::string::npos) << c.what << ": a second answer";
        EXPECT_TRUE(closed) << c.what << ": the connection stays open";
        refused += status_of(everything) == c.status && closed;
    }
    // Sound framing is still answered: chunked, and HTTP/1.0 without Host.
    RawConnection sound(attack.port, source_address(2, 64));
    sound.send(post + host + "Transfer-Encoding: chunked\r\n\r\n7\r\n" + form + "\r\n0\r\n\r\n" +
               "GET /games/glorbix/get_scores.php HTTP/1.0\r\n\r\n");
    std::string chunked = sound.read_response(3), old = sound.read_response(3);
    EXPECT_EQ(status_of(chunked), 200) << chunked;
    EXPECT_EQ(body_of(chunked), "true");
    EXPECT_EQ(status_of(old), 200) << old;
    attack.note(std::to_string(refused) + " of " + std::to_string(cases.size()) +
                " ill-framed requests refused and their connections closed");
}

// Requests sent together in one write are all answered, in order.
void pipelining(Attack &attack) {
    RawConnection client(attack.port);
    ASSERT_TRUE(client.send(submission("P1", 10) + request("GET", get_scores) +
                            request("POST", "/games/glorbix/is_highscore.php", "score=5") +
                            submission("P2", 20) + request("GET", get_scores) +
                            request("GET", "/healthz")));
    std::vector<std::string> bodies;
    for (int i = 0; i < 6; ++i) {
        std::string answer = client.read_response(5);
        EXPECT_EQ(status_of(answer), 200) << i << ": " << answer;
        bodies.push_back(names_and_scores(body_of(answer)));
    }
    EXPECT_EQ(
        bodies,
        (std::vector<std::string>{
            "stored\n", R"({"scores":[{"name":"P1","score":"10"}]})", "true", "stored\n",
            R"({"scores":[{"name":"P2","score":"20"},{"name":"P1","score":"10"}]})", "ok\n"}));
    attack.stored = {{"P1", 10}, {"P2", 20}};

    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += request("GET", "/healthz");
    ASSERT_TRUE(client.send(hundred));
    int answered = 0;
    for (int i = 0; i < 100; ++i)
        answered += body_of(client.read_response(5)) == "ok\n";
    EXPECT_EQ(answered, 100);
    attack.note("6 mixed requests in one write answered in order; " + std::to_string(answered) +
                " of 100 pipelined answered");
}

// A client that half-closes after sending still gets its answers.
void half_close(Attack &attack) {
    RawConnection one(attack.port);
    ASSERT_TRUE(one.send(submission("Half", 7)));
    one.shutdown_sending();
    bool closed = false;
    std::string answer = one.read_until_closed(5, &closed);
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_EQ(body_of(answer), "stored\n");
    EXPECT_TRUE(closed);

    RawConnection two(attack.port);
    ASSERT_TRUE(two.send(request("POST", "/games/glorbix/is_highscore.php", "score=8") +
                         submission("Half2", 8)));
    two.shutdown_sending();
    std::string first = two.read_response(5), second = two.read_response(5);
    EXPECT_EQ(body_of(first), "true") << first;
    EXPECT_EQ(body_of(second), "stored\n") << second;
    EXPECT_TRUE(two.ended_by_server(5));
    attack.stored = {{"Half", 7}, {"Half2", 8}};
    attack.note("3 answers to 2 half-closed clients");
}

// SIGTERM while clients drip requests and another waits between requests:
// all are closed at once and the server exits 0.
void sigterm_during_drip(Attack &attack) {
    std::vector<RawConnection> waiting;
    for (int i = 0; i < 16; ++i) {
        waiting.emplace_back(attack.port, source_address(0, 64));
        waiting.back().send("POST /games/glorbix/send_score.php HTTP/1.1\r\nHo");
    }
    RawConnection keep_alive(attack.port);
    ASSERT_TRUE(keep_alive.send(request("GET", get_scores)));
    ASSERT_EQ(status_of(keep_alive.read_response(5)), 200);
    waiting.push_back(std::move(keep_alive));
    std::this_thread::sleep_for(300ms);
    attack.probed = attack.prober->stop();

    auto start = attack.sigterm_sent = Clock::now();
    kill(attack.pid, SIGTERM);
    auto ended = wait_until_ended(waiting, start, attack.request_timeout);
    // Closed at once, not when their deadline (the request timeout, 10 s
    // here) ran out.
    expect_all_ended(ended, attack.request_timeout / 2.0,
                     "dripping or idle connections (seconds after SIGTERM)", attack);
}

struct Hostile {
    const char *name;
    void (*attack)(Attack &);
    std::vector<std::string> flags;
    int request_timeout = 2;
};

void PrintTo(const Hostile &h, std::ostream *out) {
    *out << h.name;
}

class HostileClients : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileClients, LeaveTheBoardToANormalClientStoreNothingAndStopCleanly) {
    const Hostile &hostile = GetParam();
    TestDatabase database;
    TempDir dir;
    std::vector<std::string> flags = {"--request-timeout", std::to_string(hostile.request_timeout),
                                      "--idle-timeout", "2"};
    flags.insert(flags.end(), hostile.flags.begin(), hostile.flags.end());
    ChildServer server(database.location(), dir.file("server.log"), flags);
    Prober prober(server.port(), hostile.request_timeout);
    std::this_thread::sleep_for(100ms); // a few probes before the attack
    Attack attack{server.port(), server.pid(), hostile.request_timeout, &prober};
    auto attacked = Clock::now();
    hostile.attack(attack);
    // A quick attack is still watched for half a second.
    if (!attack.probed)
        std::this_thread::sleep_until(attacked + 500ms);
    Prober::Figures probed = attack.probed ? *attack.probed : prober.stop();

    EXPECT_GE(probed.asked, 3);
    EXPECT_EQ(probed.answered, probed.asked) << "probes without a board within the request timeout";
    auto stopping = attack.probed ? attack.sigterm_sent : Clock::now();
    int status = attack.probed ? server.wait_for_exit(hostile.request_timeout + 0.5)
                               : server.stop_politely(hostile.request_timeout + 0.5);
    double exit_seconds = seconds_since(stopping);
    EXPECT_EQ(status, 0) << "exit status after SIGTERM (-1: still running)";
    EXPECT_EQ(database.rows(), attack.stored) << "stored by the attack";

    std::cout << "[ figures  ] " << hostile.name << ": " << attack.figures << "; normal client "
              << probed.answered << "/" << probed.asked << " answered, median "
              << fixed(probed.median_ms) << " ms, slowest " << fixed(probed.slowest_ms)
              << " ms; exit " << status << " " << fixed(exit_seconds, 3) << " s after SIGTERM\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileClients,
    ::testing::Values(Hostile{"SlowHeaders", slow_headers, {}},
                      Hostile{"SlowBodies", slow_bodies, {}},
                      Hostile{"TenThousandIdleConnections",
                              idle_connections,
                              {"--max-connections", "10100", "--idle-timeout", "3"}},
                      Hostile{"ConnectAndCloseFlood", connect_and_close, {}},
                      Hostile{"ClientsThatNeverRead", never_reading, {}},
                      Hostile{"TwoThousandRanges", many_ranges, {}},
                      Hostile{"Framing", framing, {}}, Hostile{"Pipelining", pipelining, {}},
                      Hostile{"HalfClose", half_close, {}},
                      Hostile{"SigtermDuringADrip", sigterm_during_drip, {}, 10}),
    [](const ::testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

} // namespace

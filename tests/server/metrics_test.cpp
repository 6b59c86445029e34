// /metrics on the admin listener of the real binary: not on the public
// listener, well-formed exposition text whose figures follow the requests,
// a Unix socket, the addresses refused at start, and the metric names the
// operations guide's alert rules use.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "raw_client.h"
#include "round_log.h"
#include "server_harness.h"

namespace {

namespace fs = std::filesystem;

const char *const get_scores = "/games/glorbix/get_scores.php";
const char *const send_score = "/games/glorbix/send_score.php";
const char *const new_round = "/games/glorbix/new_round.php";

// Returns the whole file as text; a file that cannot be opened reads as an empty string rather
// than failing, so callers poll on it.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The admin port the server logged ("metrics on http://127.0.0.1:PORT/...").
int metrics_port(const std::string &log) {
    const std::string line = "metrics on http://127.0.0.1:";
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string text = read_file(log);
        auto at = text.find(line);
        if (at != std::string::npos)
            return std::atoi(text.c_str() + at + line.size());
        if (std::chrono::steady_clock::now() > give_up)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Letters, '_' and ':' may appear anywhere in a name, digits only after the first character; the
// same rule is used for label keys and for names found in the operations guide.
bool metric_name_char(char c, bool first) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
           (!first && std::isdigit(static_cast<unsigned char>(c)));
}

// A scrape read line by line as Prometheus reads the text format: every
// sample's family declared by # TYPE before it, names and labels well
// formed, values numbers. Faults go to `faults`.
struct Scrape {
    // Keys are the whole text before the value, braces included, such as
    // `glorbix_requests_total{endpoint="get_scores",status="200"}`, so a lookup must spell the
    // labels in the server's order.
    std::map<std::string, double> samples; // "name{labels}" -> value
    // A std::map sorts its keys, so this vector keeps the scrape's own order, which
    // check_histograms needs to see buckets before their _count.
    std::vector<std::string> order;        // the series as they came
    // Family name to the type its # TYPE line declared; a repeated TYPE is a fault, and the later
    // type replaces the earlier one.
    std::map<std::string, std::string> types;
    std::vector<std::string> faults;

    explicit Scrape(const std::string &text) {
        // An empty body gets exactly this fault and no samples, which is what scrape_of returns
        // after a failed request.
        if (text.empty() || text.back() != '\n')
            faults.push_back("does not end with a newline");
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            // A line with no trailing newline is still read. A blank line in the middle reaches
            // read_line as an empty string and is reported as having no metric name.
            read_line(text.substr(start, end - start));
            start = end + 1;
        }
    }

    // An absent series gives NaN, so grew() can count it as 0, while an EXPECT_EQ against a number
    // always fails for it.
    double value(const std::string &series) const {
        auto found = samples.find(series);
        return found == samples.end() ? NAN : found->second;
    }

  private:
    void read_line(const std::string &line) {
        // HELP lines are skipped, so their text is never checked.
        if (line.rfind("# HELP ", 0) == 0)
            return;
        if (line.rfind("# TYPE ", 0) == 0) {
            std::string rest = line.substr(7);
            std::string name = rest.substr(0, rest.find(' '));
            std::string type = rest.substr(name.size() + 1);
            static const std::set<std::string> known = {"counter", "gauge", "histogram", "summary",
                                                        "untyped"};
            if (!known.count(type) || types.count(name))
                faults.push_back("bad or repeated TYPE: " + line);
            types[name] = type;
            return;
        }
        // A sample line is a name, optional {labels}, one space, then the value. Anything after
        // the number, such as a timestamp, makes strtod stop early and the line is reported as not
        // a number.
        std::size_t i = 0;
        while (i < line.size() && metric_name_char(line[i], i == 0))
            ++i;
        std::string name = line.substr(0, i);
        if (name.empty())
            return faults.push_back("no metric name: " + line);
        if (i < line.size() && line[i] == '{' && !read_labels(line, i))
            return faults.push_back("bad labels: " + line);
        if (i >= line.size() || line[i] != ' ')
            return faults.push_back("no value: " + line);
        std::string number = line.substr(i + 1);
        char *after = nullptr;
        double value = std::strtod(number.c_str(), &after);
        if (number.empty() || *after != '\0')
            return faults.push_back("value not a number: " + line);
        // Histogram lines like x_bucket need the TYPE of x, which family_of finds by stripping the
        // suffix.
        if (!types.count(family_of(name)))
            faults.push_back("no TYPE before: " + line);
        // Two lines with the same labels in a different order have different keys here and are not
        // caught as a repeat.
        if (samples.count(line.substr(0, i)))
            faults.push_back("repeated series: " + line);
        samples[line.substr(0, i)] = value;
        order.push_back(line.substr(0, i));
    }

    // key="value",... up to the closing brace; `i` ends past it.
    static bool read_labels(const std::string &line, std::size_t &i) {
        // Skips the opening brace. Each pass reads key="value" and an optional comma, so a
        // trailing comma before '}' is accepted. An escaped character counts as two, so `a="x\"y"`
        // does not end at the escaped quote.
        ++i;
        while (i < line.size() && line[i] != '}') {
            std::size_t key = i;
            while (i < line.size() && metric_name_char(line[i], i == key))
                ++i;
            if (i == key || line.compare(i, 2, "=\"") != 0)
                return false;
            i += 2;
            while (i < line.size() && line[i] != '"')
                i += line[i] == '\\' ? 2 : 1;
            // The value's closing quote never came: the line ended inside it.
            if (i >= line.size())
                return false;
            ++i;
            if (i < line.size() && line[i] == ',')
                ++i;
        }
        // No closing brace before the end of the line.
        if (i >= line.size())
            return false;
        ++i;
        return true;
    }

    std::string family_of(const std::string &name) const {
        // A suffix is stripped only when the stripped name has its own TYPE, so "x_count" belongs
        // to "x" when "x" is a histogram, but stays "x_count" when no TYPE for "x" was seen.
        for (const char *suffix : {"_bucket", "_sum", "_count"}) {
            std::size_t n = std::strlen(suffix);
            if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0 &&
                types.count(name.substr(0, name.size() - n)))
                return name.substr(0, name.size() - n);
        }
        return name;
    }
};

// A histogram's series without its suffix and le: "x_bucket{a="1",le="2"}"
// and "x_count{a="1"}" are both "x{a="1"}".
std::string histogram_of(const std::string &series, const std::string &suffix) {
    // For `x_bucket{a="1",le="2"}` the labels are `{a="1",le="2"}`. Removing `le="2"` leaves
    // `{a="1",}`, and the comma before it is dropped to give `x{a="1"}`. A lone `{le="+Inf"}`
    // becomes `{}` and is cleared, giving plain "x".
    std::size_t at = series.find(suffix);
    std::string labels = series.substr(at + suffix.size());
    std::size_t le = labels.find("le=\"");
    if (le != std::string::npos) {
        std::size_t end = labels.find('"', le + 4) + 1;
        labels.erase(le, end - le);
        if (labels.size() > le && labels[le] == ',')
            labels.erase(le, 1);
        else if (le > 1 && labels[le - 1] == ',')
            labels.erase(le - 1, 1);
        if (labels == "{}")
            labels.clear();
    }
    return series.substr(0, at) + labels;
}

// Every histogram's buckets, in the order given, never fall, and the +Inf
// bucket is its _count.
void check_histograms(const Scrape &scrape) {
    // last holds each histogram's latest bucket value, to check that buckets never fall; infinite
    // holds its +Inf bucket. A _count seen before its +Inf bucket stops the check at once.
    std::map<std::string, double> last, infinite;
    for (const std::string &series : scrape.order) {
        double value = scrape.value(series);
        if (series.find("_bucket") != std::string::npos) {
            std::string histogram = histogram_of(series, "_bucket");
            EXPECT_GE(value, last.count(histogram) ? last[histogram] : 0) << series;
            last[histogram] = value;
            if (series.find("le=\"+Inf\"") != std::string::npos)
                infinite[histogram] = value;
        } else if (series.find("_count") != std::string::npos) {
            std::string histogram = histogram_of(series, "_count");
            ASSERT_TRUE(infinite.count(histogram)) << series;
            EXPECT_EQ(value, infinite[histogram]) << series;
        }
    }
    // Every scrape must hold at least one histogram, so a failed scrape (an empty Scrape) fails
    // here too.
    EXPECT_FALSE(infinite.empty());
}

// One scrape of the admin listener, checked for form.
Scrape scrape_of(int port) {
    httplib::Client client("127.0.0.1", port);
    // A listener that never answers fails this scrape after 10 s instead of hanging the test.
    client.set_read_timeout(10);
    auto res = client.Get("/metrics");
    if (!res || res->status != 200) {
        ADD_FAILURE() << "no scrape: " << (res ? res->status : -1);
        return Scrape("");
    }
    // The Prometheus text exposition format's content type, version 0.0.4.
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    Scrape scrape(res->body);
    EXPECT_EQ(scrape.faults, std::vector<std::string>()) << res->body;
    check_histograms(scrape);
    return scrape;
}

// How much each series grew from `before` to `after` (absent counts as 0).
double grew(const Scrape &before, const Scrape &after, const std::string &series) {
    double was = before.value(series), is = after.value(series);
    // A series missing from both scrapes grew by 0. One that first appears in `after` grew by its
    // whole value.
    return (std::isnan(is) ? 0 : is) - (std::isnan(was) ? 0 : was);
}

// Every request counted in a scrape, whatever its endpoint and status.
double requests_counted(const Scrape &scrape) {
    // Sums every endpoint and status combination of the request counter.
    double total = 0;
    for (const auto &[series, value] : scrape.samples)
        if (series.rfind("glorbix_requests_total{", 0) == 0)
            total += value;
    return total;
}

// A scrape once the server has counted `answered` more requests than at
// `before`. A request is counted when its answer has been written, which the
// client may read (and go on to scrape) a moment before.
Scrape scrape_after_answers(int admin, const Scrape &before, double answered) {
    Scrape after = scrape_of(admin);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The scrape is repeated every 10 ms for up to 10 s. The last one is returned even if it is
    // still short, so the checks on it fail rather than the wait.
    while (requests_counted(after) - requests_counted(before) < answered &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = scrape_of(admin);
    }
    return after;
}

std::string requests(const char *endpoint, int status) {
    // requests("get_scores", 200) gives
    // `glorbix_requests_total{endpoint="get_scores",status="200"}`. Endpoint comes before status
    // because series are looked up by exact text.
    return std::string("glorbix_requests_total{endpoint=\"") + endpoint + "\",status=\"" +
           std::to_string(status) + "\"}";
}

std::string refusals(const char *reason) {
    return std::string("glorbix_refusals_total{reason=\"") + reason + "\"}";
}

// A round log of one frame: the round is not over when it ends.
std::string one_frame_log() {
    protocol::RoundLog log;
    protocol::record_frame(log, 0);
    // The optional-like result is dereferenced without a check.
    return *protocol::round_log_text(log);
}

TEST(Metrics, ServedOnTheAdminListenerOnlyAndFollowTheRequests) {
    TestDatabase database;
    TempDir dir;
    std::string words = dir.file("words");
    // The denylist holds "dork". The submission named "D0rk" below is expected to be refused by
    // it, since the denylist refusal count must grow by one.
    std::ofstream(words) << "dork\n";
    std::string log = dir.file("server.log");
    // A bucket of 30 requests for the client, refilled at one a minute.
    ChildServer server(database.location(), log,
                       {"--admin-listen", "127.0.0.1:0", "--name-denylist", words, "--request-rate",
                        "1", "--request-burst", "30"});
    int admin = metrics_port(log);
    ASSERT_GT(admin, 0) << read_file(log);
    Scrape before = scrape_of(admin);
    EXPECT_EQ(before.value("glorbix_database_up"), 1);

    auto client = server.client();
    // The 404 from the public listener is counted under endpoint "other", as checked further down.
    auto on_public = client.Get("/metrics");
    ASSERT_TRUE(on_public);
    EXPECT_EQ(on_public->status, 404);
    EXPECT_EQ(on_public->body.find("glorbix_"), std::string::npos);

    for (int i = 0; i < 3; ++i)
        check_status(client.Get(get_scores), 200);
    // One stored score and four 422s follow. Between them the 422s are expected to account for one
    // refusal each of denylist, ticket_unknown and log_malformed, plus one of round_not_over or
    // hit_before_the_end.
    check_status(post_form(client, send_score, "name=Ann&score=5"), 200);
    check_status(post_form(client, send_score, "name=D0rk&score=5"), 422);
    check_status(post_form(client, send_score, "name=Ann&score=5&round=zz&log=AA"), 422);
    check_status(
        post_form(client, send_score, "name=Ann&score=5&round=" + std::string(32, 'a') + "&log=!!"),
        422);
    auto ticket = client.Post(new_round, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(ticket);
    // The round ticket comes back as JSON under "round"; a missing key throws and ends the test.
    std::string round = nlohmann::json::parse(ticket->body).at("round").get<std::string>();
    check_status(post_form(client, send_score,
                           "name=Ann&score=1&round=" + round + "&log=" + one_frame_log()),
                 422);
    // Then the bucket runs dry.
    int boards = 3; // answered 200
    bool limited = false;
    for (int i = 0; i < 40 && !limited; ++i) {
        auto res = client.Get(get_scores);
        ASSERT_TRUE(res);
        limited = res->status == 429;
        boards += res->status == 200;
    }
    ASSERT_TRUE(limited);
    // A connection held open is counted while it is.
    RawConnection held(server.port());
    ASSERT_TRUE(held.ok());
    double open = 0;
    // The open-connection gauge is polled up to 500 times, 10 ms apart, until the held connection
    // shows.
    for (int tries = 0; tries < 500 && open < 1; ++tries) {
        open = scrape_of(admin).value("glorbix_open_connections");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(open, 1);

    // The boards, the 429, the five submissions, the ticket and the 404.
    Scrape after = scrape_after_answers(admin, before, boards + 8);
    EXPECT_EQ(grew(before, after, requests("get_scores", 200)), boards);
    EXPECT_EQ(grew(before, after, requests("get_scores", 429)), 1);
    EXPECT_EQ(grew(before, after, requests("send_score", 200)), 1);
    EXPECT_EQ(grew(before, after, requests("send_score", 422)), 4);
    EXPECT_EQ(grew(before, after, requests("new_round", 200)), 1);
    EXPECT_EQ(grew(before, after, requests("other", 404)), 1);
    // The 429 board request is timed as well, hence boards + 1.
    EXPECT_EQ(
        grew(before, after, "glorbix_request_duration_seconds_count{endpoint=\"get_scores\"}"),
        boards + 1);
    EXPECT_GT(grew(before, after, "glorbix_request_duration_seconds_sum{endpoint=\"send_score\"}"),
              0);
    EXPECT_EQ(grew(before, after, refusals("denylist")), 1);
    EXPECT_EQ(grew(before, after, refusals("rate_limit")), 1);
    EXPECT_EQ(grew(before, after, refusals("ticket_unknown")), 1);
    EXPECT_EQ(grew(before, after, refusals("log_malformed")), 1);
    // Either reason is accepted for the one-frame round, so only their sum is fixed.
    EXPECT_EQ(grew(before, after, refusals("round_not_over")) +
                  grew(before, after, refusals("hit_before_the_end")),
              1);
    // Only the submission carrying a real ticket is expected to be replayed.
    EXPECT_EQ(grew(before, after, "glorbix_replay_duration_seconds_count"), 1);
    // The score and the ticket, each in a commit of its own.
    EXPECT_EQ(grew(before, after, "glorbix_group_commit_entries_count"), 2);
    // A sum equal to the count of 2 means each commit held exactly one entry.
    EXPECT_EQ(grew(before, after, "glorbix_group_commit_entries_sum"), 2);
    // Only the boards answered 200 are looked up in the cache; the 429 is not.
    EXPECT_EQ(grew(before, after, "glorbix_board_cache_total{result=\"hit\"}") +
                  grew(before, after, "glorbix_board_cache_total{result=\"miss\"}"),
              boards);
    // Every request came from the one client address, so the request table holds a single entry.
    EXPECT_EQ(after.value("glorbix_rate_table_entries{table=\"requests\"}"), 1);
    // Compared with 0 rather than checked for growth: an absent series would be NaN and fail, so
    // the counter must be served even at zero.
    EXPECT_EQ(after.value("glorbix_database_errors_total"), 0);
    EXPECT_EQ(after.value("glorbix_database_up"), 1);
    EXPECT_EQ(server.stop_politely(), 0);
}

// A database that does not take a write within the request's time counts as
// an error and shows down until a call goes through; on PostgreSQL,
// connections the database ended are opened again and counted.
TEST(Metrics, DatabaseErrorsAndReconnects) {
    TestDatabase database;
    TempDir dir;
    std::string log = dir.file("server.log");
    // With a one-second request timeout, the write waiting on the held lock is answered 503
    // quickly.
    ChildServer server(database.location(), log,
                       {"--admin-listen", "127.0.0.1:0", "--request-timeout", "1"});
    int admin = metrics_port(log);
    auto client = server.client();
    Scrape before = scrape_of(admin);
    {
        // While the lock is held, the gauge must read 0. After the lock's scope ends, one
        // successful write must bring it back to 1.
        HeldWriteLock lock(database);
        check_status(post_form(client, send_score, "name=Ann&score=5"), 503);
        Scrape locked = scrape_of(admin);
        EXPECT_GE(grew(before, locked, "glorbix_database_errors_total"), 1);
        EXPECT_EQ(locked.value("glorbix_database_up"), 0);
    }
    check_status(post_form(client, send_score, "name=Ann&score=5"), 200);
    EXPECT_EQ(scrape_of(admin).value("glorbix_database_up"), 1);

    if (database.kind() != StoreKind::postgresql)
        return;
    // Ends every other session on the test database, so the server's open connections die under
    // it.
    database.run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                 "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    double reconnects = 0;
    // Each try makes a read and a write, with a different score each time, until a scrape shows a
    // reconnect, for at most 20 tries.
    for (int tries = 0; tries < 20 && reconnects < 1; ++tries) {
        client.Get(get_scores);
        post_form(client, send_score, "name=Bob&score=" + std::to_string(tries + 1));
        reconnects = scrape_of(admin).value("glorbix_database_reconnects_total");
    }
    EXPECT_GE(reconnects, 1);
}

// A ban's 403 is counted as a refusal of its own.
TEST(Metrics, BannedSubmissionsAreCounted) {
    TestDatabase database;
    TempDir dir;
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log, {"--admin-listen", "127.0.0.1:0"});
    int admin = metrics_port(log);
    // The ban is made by a separate admin run of the binary against the same database, before the
    // `before` scrape.
    ServerRun ban = run_server({GLORBIX_SERVER_BINARY, "admin", "--db", database.location(), "ban",
                                "name", "Spammer", "--reason", "spam"},
                               30);
    ASSERT_EQ(ban.status, 0) << ban.output;
    Scrape before = scrape_of(admin);
    // The servers see a ban within their board cache time (250 ms).
    auto client = server.client();
    int banned = 0, stored = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (banned == 0 && std::chrono::steady_clock::now() < give_up) {
        // The banned name was "Spammer" and this is "spammer", so the 403 is expected despite the
        // case. Submissions before the ban is seen are stored and counted as 200.
        auto res = post_form(client, send_score, "name=spammer&score=3");
        ASSERT_TRUE(res);
        banned += res->status == 403;
        stored += res->status == 200;
    }
    // The loop stops at the first 403, so exactly one is expected.
    ASSERT_EQ(banned, 1);
    Scrape after = scrape_after_answers(admin, before, banned + stored);
    EXPECT_EQ(grew(before, after, refusals("ban")), 1);
    EXPECT_EQ(grew(before, after, requests("send_score", 403)), 1);
    EXPECT_EQ(grew(before, after, requests("send_score", 200)), stored);
}

// Metrics tell much about a server: another machine may read them only
// when --admin-listen-any says so. The addresses that start bind port 0.
TEST(Metrics, AdminAddressesBeyondLoopbackAreRefusedAtStart) {
    TestDatabase database;
    struct Case {
        std::vector<std::string> flags;
        // 2 is the exit status for a refused address or a malformed flag.
        int status;       // -1: it started
        const char *says; // on a refusal
    };
    const std::string not_local = "is not a loopback address or a Unix socket; add "
                                  "--admin-listen-any to serve the metrics there";
    const std::string malformed = "--admin-listen needs ADDRESS:PORT";
    const Case cases[] = {
        {{"--admin-listen", "0.0.0.0:0"}, 2, not_local.c_str()},
        {{"--admin-listen", "192.0.2.7:9100"}, 2, not_local.c_str()},
        {{"--admin-listen", "[::]:9100"}, 2, not_local.c_str()},
        {{"--admin-listen", "localhost"}, 2, malformed.c_str()},
        {{"--admin-listen", "metrics.example.org:9100"}, 2, malformed.c_str()},
        {{"--admin-listen", "127.0.0.1:70000"}, 2, malformed.c_str()},
        {{"--admin-listen", "127.0.0.1:0"}, -1, ""},
        {{"--admin-listen", "localhost:0"}, -1, ""},
        {{"--admin-listen", "127.0.0.2:0"}, -1, ""},
        {{"--admin-listen", "0.0.0.0:0", "--admin-listen-any"}, -1, ""},
        {{"--admin-listen-any", "--admin-listen", "0.0.0.0:0"}, -1, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> command = {GLORBIX_SERVER_BINARY, "--port", "0", "--db",
                                            database.location()};
        command.insert(command.end(), c.flags.begin(), c.flags.end());
        // flags[1] is the address, except in the last case, where it is "--admin-listen" itself.
        SCOPED_TRACE(c.flags[1]);
        ServerRun run = run_server(command, 30);
        EXPECT_EQ(run.status, c.status) << run.output;
        if (c.status == -1) {
            EXPECT_NE(run.output.find("glorbix-server: metrics on http://"), std::string::npos)
                << run.output;
            continue;
        }
        // The refusal is a single line: its only newline is the final character.
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output; // one line
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

// What the server answers on a Unix socket to one request.
std::string ask_unix_socket(const std::string &path, const std::string &request) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf truncates a path too long for sun_path instead of overrunning it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    std::string answer;
    timeval timeout{10, 0}; // a server that does not answer fails the test, not hangs it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t got;
        // Reads until the server closes the connection or the 10 s timeout ends a read, so the
        // request must make the server close after answering.
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return answer;
}

TEST(Metrics, ServedOnAUnixSocketOfItsOwn) {
    TestDatabase database;
    TempDir dir;
    std::string socket_path = dir.file("metrics.sock");
    // A regular file at the socket path makes the server exit with status 1 and leaves the file in
    // place, so it is removed before the next start.
    std::ofstream(socket_path) << "a file in the way is not replaced";
    ServerRun in_the_way = run_server({GLORBIX_SERVER_BINARY, "--port", "0", "--db",
                                       database.location(), "--admin-listen", socket_path},
                                      30);
    EXPECT_EQ(in_the_way.status, 1);
    EXPECT_NE(in_the_way.output.find("cannot listen for metrics on " + socket_path),
              std::string::npos)
        << in_the_way.output;
    fs::remove(socket_path);

    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log, {"--admin-listen", socket_path});
    std::string answer = ask_unix_socket(
        socket_path, "GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    // The body starts after the first blank line that ends the headers.
    std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    Scrape scrape(body);
    EXPECT_EQ(scrape.faults, std::vector<std::string>()) << body;
    EXPECT_EQ(scrape.types["glorbix_requests_total"], "counter");
    // A second server is refused the socket in use ...
    ServerRun second = run_server({GLORBIX_SERVER_BINARY, "--port", "0", "--db",
                                   database.location(), "--admin-listen", socket_path},
                                  30);
    // Exit status 1 while the first server still holds the socket.
    EXPECT_EQ(second.status, 1) << second.output;
    // ... but takes one left behind by a server that is gone.
    server.kill_hard();
    ASSERT_TRUE(fs::exists(socket_path));
    ChildServer next(database.location(), log, {"--admin-listen", socket_path});
    EXPECT_EQ(
        ask_unix_socket(socket_path, "GET /metrics HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200", 0), 0u);
    EXPECT_EQ(next.stop_politely(), 0);
    // A polite stop removes the socket file.
    EXPECT_FALSE(fs::exists(socket_path));
}

// The names the operations guide's metrics section (its scrape, alert rules
// and curl examples) uses are served.
TEST(Metrics, TheOperationsGuideNamesServedMetrics) {
    // The path is relative to the working directory. A missing guide reads as empty and fails the
    // next assertion.
    std::string guide = read_file("docs/operations.md");
    std::size_t section = guide.find("\n## Metrics");
    ASSERT_NE(section, std::string::npos);
    // When no later "## " heading follows, find gives npos and the subtraction wraps, so substr
    // takes the rest of the guide.
    guide = guide.substr(section, guide.find("\n## ", section + 1) - section);
    ASSERT_NE(guide.find("glorbix_"), std::string::npos);
    TestDatabase database;
    TempDir dir;
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log, {"--admin-listen", "127.0.0.1:0"});
    Scrape scrape = scrape_of(metrics_port(log));
    std::set<std::string> named;
    for (std::size_t at = guide.find("glorbix_"); at != std::string::npos;
         at = guide.find("glorbix_", at + 1)) {
        std::size_t end = at;
        // A name runs until the first character a metric name cannot hold, so "glorbix_x{…" or
        // "glorbix_x)" yield "glorbix_x".
        while (end < guide.size() && metric_name_char(guide[end], false))
            ++end;
        named.insert(guide.substr(at, end - at));
    }
    for (const std::string &name : named) {
        std::string family = name;
        // A suffix is stripped only while the name is not itself a served family. So "x_count"
        // counts as served when "x" is a histogram, or when "x_count" is declared itself.
        for (const char *suffix : {"_bucket", "_sum", "_count"})
            if (!scrape.types.count(family) && family.size() > std::strlen(suffix) &&
                family.compare(family.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                family.resize(family.size() - std::strlen(suffix));
        EXPECT_TRUE(scrape.types.count(family)) << name << " is not served";
    }
}

} // namespace

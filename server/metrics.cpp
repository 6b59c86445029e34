#include "metrics.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "protocol.h"

namespace scoreserver {
namespace metrics {

namespace {

using Counter = std::atomic<std::uint64_t>;

void bump(Counter &counter, std::uint64_t by = 1) {
    counter.fetch_add(by, std::memory_order_relaxed);
}

std::uint64_t read(const Counter &counter) {
    return counter.load(std::memory_order_relaxed);
}

// One sample: "SERIES VALUE".
void line(std::string &out, const std::string &series, std::uint64_t value) {
    char number[24];
    std::snprintf(number, sizeof number, " %" PRIu64 "\n", value);
    out += series;
    out += number;
}

// A histogram with fixed upper bounds; each bucket counts the observations
// of its own range only (the text adds them up), and the sum is kept in
// whole units (microseconds for times) so that it is one integer add.
template <std::size_t Bounds> class Histogram {
  public:
    Histogram(const std::array<double, Bounds> &bounds, double unit)
        : bounds_(bounds), unit_(unit) {}

    void observe(double value) {
        std::size_t bucket = 0;
        while (bucket < Bounds && value > bounds_[bucket])
            ++bucket;
        bump(buckets_[bucket]);
        bump(sum_units_, value > 0 ? static_cast<std::uint64_t>(value / unit_ + 0.5) : 0);
    }

    // `name`_bucket, _sum and _count, with `labels` (`key="value"`, or
    // empty) beside le.
    void write(std::string &out, const char *name, const std::string &labels) const {
        std::uint64_t total = 0;
        std::string before_le = labels.empty() ? "{" : "{" + labels + ",";
        for (std::size_t i = 0; i <= Bounds; ++i) {
            total += read(buckets_[i]);
            char le[32];
            if (i < Bounds)
                std::snprintf(le, sizeof le, "%g", bounds_[i]);
            else
                std::snprintf(le, sizeof le, "+Inf");
            line(out, std::string(name) + "_bucket" + before_le + "le=\"" + le + "\"}", total);
        }
        std::string braces = labels.empty() ? "" : "{" + labels + "}";
        char sum[48];
        std::snprintf(sum, sizeof sum, " %.6f\n", static_cast<double>(read(sum_units_)) * unit_);
        out += std::string(name) + "_sum" + braces + sum;
        line(out, std::string(name) + "_count" + braces, total);
    }

  private:
    const std::array<double, Bounds> bounds_;
    const double unit_;
    std::array<Counter, Bounds + 1> buckets_{};
    Counter sum_units_{0};
};

constexpr std::size_t endpoints = static_cast<std::size_t>(Endpoint::count_);
constexpr std::size_t refusals = static_cast<std::size_t>(Refusal::count_);
constexpr int lowest_status = 100, highest_status = 599;
constexpr std::size_t statuses = highest_status - lowest_status + 2; // and one for any other

const char *const endpoint_names[endpoints] = {
    "is_highscore", "send_score", "new_round", "get_scores", "replay", "healthz", "other"};
const char *const refusal_names[refusals] = {"rate_limit",         "ban",
                                             "denylist",           "unverified",
                                             "ticket_unknown",     "ticket_used",
                                             "ticket_expired",     "faster_than_real_time",
                                             "hit_before_the_end", "round_not_over",
                                             "unknown_rules",      "score_differs",
                                             "log_malformed",      "other"};

// Request times from a millisecond to ten seconds (the default request
// timeout); re-plays take well under a millisecond to some.
constexpr std::array<double, 12> latency_bounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                   0.05,   0.1,   0.25,   0.5,   1,    10};
constexpr std::array<double, 10> replay_bounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                                  0.005,  0.01,    0.025,  0.05,  0.1};
// Groups of 1 to the largest group commit (256).
constexpr std::array<double, 9> group_bounds = {1, 2, 4, 8, 16, 32, 64, 128, 256};

struct Figures {
    std::array<std::array<Counter, statuses>, endpoints> requests{};
    std::array<Histogram<latency_bounds.size()>, endpoints> latency = make_latencies();
    std::array<Counter, refusals> refused{};
    Histogram<group_bounds.size()> groups{group_bounds, 1};
    Counter database_errors{0};
    std::atomic<int> database_up{1};
    Counter reconnects{0};
    Counter cache_hits{0};
    Counter cache_misses{0};
    Histogram<replay_bounds.size()> replays{replay_bounds, 1e-6};

    template <std::size_t... I>
    static std::array<Histogram<latency_bounds.size()>, endpoints> make(std::index_sequence<I...>) {
        return {
            {(static_cast<void>(I), Histogram<latency_bounds.size()>(latency_bounds, 1e-6))...}};
    }
    static std::array<Histogram<latency_bounds.size()>, endpoints> make_latencies() {
        return make(std::make_index_sequence<endpoints>());
    }
};

Figures &figures() {
    static Figures all;
    return all;
}

void help(std::string &out, const char *name, const char *type, const char *text) {
    out += std::string("# HELP ") + name + " " + text + "\n# TYPE " + name + " " + type + "\n";
}

void one(std::string &out, const char *name, const char *type, const char *text,
         std::uint64_t value) {
    help(out, name, type, text);
    line(out, name, value);
}

void write_requests(std::string &out, const Figures &all) {
    help(out, "glorbix_requests_total", "counter", "Requests answered, by endpoint and status.");
    for (std::size_t e = 0; e < endpoints; ++e)
        for (std::size_t s = 0; s < statuses; ++s) {
            std::uint64_t count = read(all.requests[e][s]);
            if (count == 0)
                continue;
            int status = s + 1 < statuses ? lowest_status + static_cast<int>(s) : 0;
            line(out,
                 std::string("glorbix_requests_total{endpoint=\"") + endpoint_names[e] +
                     "\",status=\"" + std::to_string(status) + "\"}",
                 count);
        }
    help(out, "glorbix_request_duration_seconds", "histogram",
         "Time from a request's first byte to its answer's last, by endpoint.");
    for (std::size_t e = 0; e < endpoints; ++e)
        all.latency[e].write(out, "glorbix_request_duration_seconds",
                             std::string("endpoint=\"") + endpoint_names[e] + "\"");
}

void write_refusals(std::string &out, const Figures &all) {
    help(out, "glorbix_refusals_total", "counter",
         "Requests refused, by reason: rate limit, ban, name denylist, or why a score's round "
         "does not hold.");
    for (std::size_t r = 0; r < refusals; ++r)
        line(out, std::string("glorbix_refusals_total{reason=\"") + refusal_names[r] + "\"}",
             read(all.refused[r]));
}

void write_database(std::string &out, const Figures &all) {
    help(out, "glorbix_group_commit_entries", "histogram",
         "Entries (scores and round tickets) per group commit; its _count is the commits.");
    all.groups.write(out, "glorbix_group_commit_entries", "");
    one(out, "glorbix_database_errors_total", "counter",
        "Calls to the database that failed or got no answer in time.", read(all.database_errors));
    one(out, "glorbix_database_up", "gauge",
        "1 when the latest call to the database went through, else 0.",
        static_cast<std::uint64_t>(all.database_up.load(std::memory_order_relaxed)));
    one(out, "glorbix_database_reconnects_total", "counter",
        "Database connections opened in place of one that broke.", read(all.reconnects));
    help(out, "glorbix_board_cache_total", "counter",
         "get_scores requests answered from the board cache (hit) or after a read of the "
         "database (miss).");
    line(out, "glorbix_board_cache_total{result=\"hit\"}", read(all.cache_hits));
    line(out, "glorbix_board_cache_total{result=\"miss\"}", read(all.cache_misses));
    help(out, "glorbix_replay_duration_seconds", "histogram",
         "Time to re-play one verified round.");
    all.replays.write(out, "glorbix_replay_duration_seconds", "");
}

} // namespace

Endpoint endpoint_of(std::string_view path) {
    if (path == protocol::get_scores_path)
        return Endpoint::get_scores;
    if (path == protocol::send_score_path)
        return Endpoint::send_score;
    if (path == protocol::is_highscore_path)
        return Endpoint::is_highscore;
    if (path == protocol::new_round_path)
        return Endpoint::new_round;
    if (path == protocol::replay_path)
        return Endpoint::replay;
    if (path == "/healthz")
        return Endpoint::healthz;
    return Endpoint::other;
}

Refusal refusal_of(std::string_view reason) {
    for (std::size_t r = 0; r < refusals; ++r) {
        std::string name = refusal_names[r];
        for (char &c : name)
            if (c == '_')
                c = ' ';
        if (reason == name)
            return static_cast<Refusal>(r);
    }
    if (reason == "name refused")
        return Refusal::denylist;
    if (reason == "unknown rules version")
        return Refusal::unknown_rules;
    if (reason.substr(0, 13) == "log malformed")
        return Refusal::log_malformed;
    return Refusal::other;
}

void count_request(Endpoint endpoint, int status, double seconds) {
    Figures &all = figures();
    std::size_t e = static_cast<std::size_t>(endpoint);
    std::size_t s = status >= lowest_status && status <= highest_status
                        ? static_cast<std::size_t>(status - lowest_status)
                        : statuses - 1;
    bump(all.requests[e][s]);
    all.latency[e].observe(seconds);
}

void count_refusal(Refusal refusal) {
    bump(figures().refused[static_cast<std::size_t>(refusal)]);
}

void count_group_commit(std::size_t entries) {
    figures().groups.observe(static_cast<double>(entries));
}

void count_database_call(bool ok) {
    Figures &all = figures();
    if (!ok)
        bump(all.database_errors);
    all.database_up.store(ok ? 1 : 0, std::memory_order_relaxed);
}

void count_reconnect() {
    bump(figures().reconnects);
}

void count_board_cache(bool hit) {
    bump(hit ? figures().cache_hits : figures().cache_misses);
}

void observe_replay(double seconds) {
    figures().replays.observe(seconds);
}

std::string exposition(const Gauges &gauges) {
    const Figures &all = figures();
    std::string out;
    out.reserve(16 * 1024);
    write_requests(out, all);
    write_refusals(out, all);
    write_database(out, all);
    one(out, "glorbix_open_connections", "gauge", "Client connections open now.",
        gauges.open_connections);
    help(out, "glorbix_rate_table_entries", "gauge",
         "Client addresses with rate-limit buckets in memory, by table.");
    line(out, "glorbix_rate_table_entries{table=\"requests\"}", gauges.rate_table_entries);
    line(out, "glorbix_rate_table_entries{table=\"rounds\"}", gauges.round_table_entries);
    return out;
}

} // namespace metrics
} // namespace scoreserver

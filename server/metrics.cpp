/*
 * Counts requests, refusals, database calls, board cache results and re-play times in relaxed
 * atomic counters, and writes them out as Prometheus text. Per-request figures go into one of
 * sixteen cache-line-aligned shards, chosen once per thread; the rarer database figures go into
 * one shared set. exposition adds the shards up at scrape time. Histograms keep a count per bucket
 * and an integer sum in fixed units, and are made cumulative only when written. Status codes map
 * to slots through a table built at compile time.
 */
#include "metrics.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "protocol.h"

namespace scoreserver {
namespace metrics {

namespace {

using Counter = std::atomic<std::uint64_t>;

// Relaxed order: each counter is an independent total, so a scrape may see counters slightly out
// of step with each other, but no add is lost.
void bump(Counter &counter, std::uint64_t by = 1) {
    counter.fetch_add(by, std::memory_order_relaxed);
}

std::uint64_t read(const Counter &counter) {
    return counter.load(std::memory_order_relaxed);
}

// One sample: "SERIES VALUE".
void line(std::string &out, const std::string &series, std::uint64_t value) {
    // 24 bytes hold the space, up to 20 digits of a 64-bit value, the newline and the terminator.
    char number[24];
    std::snprintf(number, sizeof number, " %" PRIu64 "\n", value);
    out += series;
    out += number;
}

// The buckets of the histograms: request times from half a millisecond to
// ten seconds (the default request timeout); re-plays take well under a
// millisecond to some; groups of 1 to the largest group commit (256). Times
// are summed in microseconds, so that an observation is integer adds.
struct LatencyBuckets {
    static constexpr std::array<double, 12> bounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                      0.05,   0.1,   0.25,   0.5,   1,    10};
    // unit is what one step of sum_units stands for: a microsecond here, so an observation of
    // 0.0123 s adds 12300.
    static constexpr double unit = 1e-6;
};
struct ReplayBuckets {
    static constexpr std::array<double, 10> bounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                                      0.005,  0.01,    0.025,  0.05,  0.1};
    static constexpr double unit = 1e-6;
};
struct GroupBuckets {
    static constexpr std::array<double, 9> bounds = {1, 2, 4, 8, 16, 32, 64, 128, 256};
    // Group sizes are whole entries, so the sum counts them one for one.
    static constexpr double unit = 1;
};

// A histogram's figures added up (over the shards below), as the text shows
// them.
template <class Buckets> struct HistogramTotals {
    // There is one slot more than there are bounds: the last one holds values above the largest
    // bound and is written as +Inf.
    std::array<std::uint64_t, Buckets::bounds.size() + 1> counts{}; // each bucket's own range
    std::uint64_t sum_units = 0;

    // `name`_bucket (cumulative), _sum and _count, with `labels`
    // (`key="value"`, or empty) beside le.
    void write(std::string &out, const char *name, const std::string &labels) const {
        std::uint64_t total = 0;
        // With labels endpoint="replay", a series reads name_bucket{endpoint="replay",le="0.5"};
        // with no labels it is just {le="0.5"}.
        std::string before_le = "{" + labels + (labels.empty() ? "" : ",");
        for (std::size_t i = 0; i < counts.size(); ++i) {
            // The running total makes each bucket cumulative: counts {3,2,0,...} give le lines of
            // 3, 5, 5, ..., and the final +Inf total doubles as _count.
            total += counts[i];
            char le[32];
            if (i < Buckets::bounds.size())
                std::snprintf(le, sizeof le, "%g", Buckets::bounds[i]);
            else
                std::snprintf(le, sizeof le, "+Inf");
            line(out, std::string(name) + "_bucket" + before_le + "le=\"" + le + "\"}", total);
        }
        std::string braces = labels.empty() ? "" : "{" + labels + "}";
        char sum[48];
        // The sum is turned back to base units: 12300 microsecond units print as 0.012300.
        std::snprintf(sum, sizeof sum, " %.6f\n", static_cast<double>(sum_units) * Buckets::unit);
        out += std::string(name) + "_sum" + braces + sum;
        line(out, std::string(name) + "_count" + braces, total);
    }
};

template <class Buckets> class Histogram {
  public:
    void observe(double value) {
        std::size_t bucket = 0;
        // Stops at the first bound the value does not exceed, so a value equal to a bound falls in
        // that bucket, as le means. For example, 0.001 s lands in le="0.001", and 11 s lands in
        // +Inf.
        while (bucket < Buckets::bounds.size() && value > Buckets::bounds[bucket])
            ++bucket;
        bump(counts_[bucket]);
        // Rounds to the nearest unit and adds nothing for zero or negative values: 0.0000004 s
        // adds 0, and 0.0000006 s adds 1.
        bump(sum_units_, value > 0 ? static_cast<std::uint64_t>(value / Buckets::unit + 0.5) : 0);
    }
    // Reads without a lock, so a bucket count and the sum read during concurrent observations may
    // differ by the adds under way.
    void add_to(HistogramTotals<Buckets> &totals) const {
        for (std::size_t i = 0; i < counts_.size(); ++i)
            totals.counts[i] += read(counts_[i]);
        totals.sum_units += read(sum_units_);
    }

  private:
    std::array<Counter, Buckets::bounds.size() + 1> counts_{};
    Counter sum_units_{0};
};

constexpr std::size_t endpoints = static_cast<std::size_t>(Endpoint::count_);
constexpr std::size_t refusals = static_cast<std::size_t>(Refusal::count_);

// Names pair with the Endpoint and Refusal values by position, and the array sizes come from
// count_.
const char *const endpoint_names[endpoints] = {
    "is_highscore", "send_score", "new_round", "get_scores", "replay", "healthz", "other"};
const char *const refusal_names[refusals] = {"rate_limit",         "ban",
                                             "denylist",           "unverified",
                                             "ticket_unknown",     "ticket_used",
                                             "ticket_expired",     "faster_than_real_time",
                                             "hit_before_the_end", "round_not_over",
                                             "unknown_rules",      "score_differs",
                                             "log_malformed",      "other"};

// The statuses counted each on its own; any other is counted by its class
// ("4xx"), and one outside 100 to 599 as "other".
constexpr int own_statuses[] = {200, 204, 301, 304, 400, 401, 403, 404, 405, 408, 409, 411,
                                413, 414, 415, 417, 422, 429, 431, 500, 501, 503, 505};
constexpr std::size_t own_count = sizeof own_statuses / sizeof own_statuses[0];
constexpr std::size_t statuses = own_count + 5 + 1; // the five classes, then "other"

// Lets slot_of map any status in one lookup instead of searching own_statuses.
struct StatusSlots {
    std::array<std::uint8_t, 600> slot{};
    // First gives each code from 100 to 599 its class slot (418 gets own_count + 3, the 4xx slot).
    // Then it overwrites the own codes with their index, so 404 gets 7. Every slot fits in a byte.
    constexpr StatusSlots() {
        for (int status = 100; status < 600; ++status)
            slot[status] = static_cast<std::uint8_t>(own_count + status / 100 - 1);
        for (std::size_t i = 0; i < own_count; ++i)
            slot[own_statuses[i]] = static_cast<std::uint8_t>(i);
    }
};
constexpr StatusSlots status_slots;

std::size_t slot_of(int status) {
    // Codes below 100 or from 600 up go to the last slot, "other".
    return status >= 100 && status < 600 ? status_slots.slot[status] : statuses - 1;
}

std::string status_label(std::size_t slot) {
    if (slot < own_count)
        return std::to_string(own_statuses[slot]);
    if (slot < statuses - 1)
        return std::to_string(slot - own_count + 1) + "xx";
    return "other";
}

// What every request counts, in shards: each thread counts in a shard of
// its own (threads beyond the shards share them), so that the I/O threads
// do not fight over cache lines; a scrape adds the shards up.
struct alignas(64) Shard {
    // Indexed [endpoint][status slot].
    std::array<std::array<Counter, statuses>, endpoints> requests{};
    std::array<Histogram<LatencyBuckets>, endpoints> latency{};
    std::array<Counter, refusals> refused{};
    Counter cache_hits{0};
    Counter cache_misses{0};
};
constexpr std::size_t shard_count = 16;

// What happens a few thousand times a second at most.
struct Shared {
    Histogram<GroupBuckets> groups;
    Counter database_errors{0};
    // Starts at 1, so the database reads as up until a call reports otherwise.
    std::atomic<int> database_up{1};
    Counter reconnects{0};
    Histogram<ReplayBuckets> replays;
};

std::array<Shard, shard_count> &shards() {
    // A function-local static is built on first use, so the shards exist whenever a thread first
    // counts or a scrape first reads, whatever the order of static initialisation.
    static std::array<Shard, shard_count> all;
    return all;
}

Shard &my_shard() {
    static std::atomic<std::size_t> next{0};
    // Each thread takes the next shard once, on its first call, round-robin: the seventeenth
    // thread shares shard 0 with the first.
    thread_local Shard &mine = shards()[next.fetch_add(1) % shard_count];
    return mine;
}

Shared &shared() {
    static Shared all;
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

// field picks the same counter out of each shard. The sum is taken without a lock, so it may trail
// adds under way.
template <class Field> std::uint64_t total(Field field) {
    std::uint64_t sum = 0;
    for (const Shard &shard : shards())
        sum += read(field(shard));
    return sum;
}

void write_requests(std::string &out) {
    help(out, "glorbix_requests_total", "counter", "Requests answered, by endpoint and status.");
    for (std::size_t e = 0; e < endpoints; ++e)
        for (std::size_t s = 0; s < statuses; ++s) {
            std::uint64_t count = total(
                [e, s](const Shard &shard) -> const Counter & { return shard.requests[e][s]; });
            // Pairs never seen are left out; otherwise the 7 endpoints by 29 slots would print 203
            // lines.
            if (count == 0)
                continue;
            line(out,
                 std::string("glorbix_requests_total{endpoint=\"") + endpoint_names[e] +
                     "\",status=\"" + status_label(s) + "\"}",
                 count);
        }
    help(out, "glorbix_request_duration_seconds", "histogram",
         "Time from a request's first byte to its answer's last, by endpoint.");
    // Unlike the counts, every endpoint's histogram is written, zeros included.
    for (std::size_t e = 0; e < endpoints; ++e) {
        HistogramTotals<LatencyBuckets> totals;
        for (const Shard &shard : shards())
            shard.latency[e].add_to(totals);
        totals.write(out, "glorbix_request_duration_seconds",
                     std::string("endpoint=\"") + endpoint_names[e] + "\"");
    }
}

void write_refusals(std::string &out) {
    help(out, "glorbix_refusals_total", "counter",
         "Requests refused, by reason: rate limit, ban, name denylist, or why a score's round "
         "does not hold.");
    // Every reason is written, even at zero.
    for (std::size_t r = 0; r < refusals; ++r)
        line(out, std::string("glorbix_refusals_total{reason=\"") + refusal_names[r] + "\"}",
             total([r](const Shard &shard) -> const Counter & { return shard.refused[r]; }));
}

void write_database(std::string &out) {
    const Shared &all = shared();
    help(out, "glorbix_group_commit_entries", "histogram",
         "Entries (scores and round tickets) per group commit; its _count is the commits.");
    HistogramTotals<GroupBuckets> groups;
    all.groups.add_to(groups);
    groups.write(out, "glorbix_group_commit_entries", "");
    one(out, "glorbix_database_errors_total", "counter",
        "Calls to the database that failed or got no answer in time.", read(all.database_errors));
    one(out, "glorbix_database_up", "gauge",
        "1 when the latest call to the database went through, else 0.",
        static_cast<std::uint64_t>(all.database_up.load(std::memory_order_relaxed)));
    one(out, "glorbix_database_reconnects_total", "counter",
        "Database connections opened in place of one that broke.", read(all.reconnects));
    help(out, "glorbix_board_cache_total", "counter",
         "get_scores boards answered from the board cache (hit) or after a read of the "
         "database (miss); pages (offset, limit, around) are read every time.");
    line(out, "glorbix_board_cache_total{result=\"hit\"}",
         total([](const Shard &shard) -> const Counter & { return shard.cache_hits; }));
    line(out, "glorbix_board_cache_total{result=\"miss\"}",
         total([](const Shard &shard) -> const Counter & { return shard.cache_misses; }));
    help(out, "glorbix_replay_duration_seconds", "histogram",
         "Time to re-play one verified round.");
    HistogramTotals<ReplayBuckets> replays;
    all.replays.add_to(replays);
    replays.write(out, "glorbix_replay_duration_seconds", "");
}

} // namespace

Endpoint endpoint_of(std::string_view path) {
    // Compares whole paths exactly, so anything else, a trailing slash included, counts as other.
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
    // Matches the reason against each name with its underscores read as spaces, so "ticket used"
    // gives ticket_used. Texts spelled otherwise follow below.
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
    // "log malformed" matches as a prefix, so details after it still count. substr clamps on
    // shorter reasons, so "log" simply fails to match.
    if (reason.substr(0, 13) == "log malformed")
        return Refusal::log_malformed;
    return Refusal::other;
}

void count_request(Endpoint endpoint, int status, double seconds) {
    Shard &shard = my_shard();
    std::size_t e = static_cast<std::size_t>(endpoint);
    // The request is counted under its status slot, and its time goes into that endpoint's latency
    // histogram, both on the calling thread's shard.
    bump(shard.requests[e][slot_of(status)]);
    shard.latency[e].observe(seconds);
}

void count_refusal(Refusal refusal) {
    bump(my_shard().refused[static_cast<std::size_t>(refusal)]);
}

void count_group_commit(std::size_t entries) {
    shared().groups.observe(static_cast<double>(entries));
}

void count_database_call(bool ok) {
    Shared &all = shared();
    if (!ok)
        bump(all.database_errors);
    // database_up follows only the latest call: one failure after many successes shows 0, and the
    // next success shows 1 again, while the error total only grows.
    all.database_up.store(ok ? 1 : 0, std::memory_order_relaxed);
}

void count_reconnect() {
    bump(shared().reconnects);
}

void count_board_cache(bool hit) {
    Shard &shard = my_shard();
    bump(hit ? shard.cache_hits : shard.cache_misses);
}

void observe_replay(double seconds) {
    shared().replays.observe(seconds);
}

std::string exposition(const Gauges &gauges) {
    std::string out;
    // Reserving up front spares regrowth while the text is built; longer output still grows as
    // needed.
    out.reserve(16 * 1024);
    write_requests(out);
    write_refusals(out);
    write_database(out);
    one(out, "glorbix_open_connections", "gauge", "Client connections open now.",
        gauges.open_connections);
    help(out, "glorbix_rate_table_entries", "gauge",
         "Client addresses with rate-limit buckets in memory, by table.");
    // Both rate tables share one HELP and TYPE block and differ by the table label.
    line(out, "glorbix_rate_table_entries{table=\"requests\"}", gauges.rate_table_entries);
    line(out, "glorbix_rate_table_entries{table=\"rounds\"}", gauges.round_table_entries);
    return out;
}

} // namespace metrics
} // namespace scoreserver

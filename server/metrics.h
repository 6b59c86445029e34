// What the server counts for its operator, served as /metrics on the admin
// listener in Prometheus's text format. Counting is a relaxed atomic
// increment or two, safe from any thread and cheap enough for every request
// (what every request counts goes to a shard of the counting thread's own);
// the text is made only when it is asked for. The figures live in one
// process-wide set: one server runs per process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scoreserver {
namespace metrics {

// The endpoints requests are counted by; `other` is every other path, and a
// request that could not be read.
enum class Endpoint {
    is_highscore,
    send_score,
    new_round,
    get_scores,
    replay,
    healthz,
    other,
    count_
};
Endpoint endpoint_of(std::string_view path);

// Why a request was refused: too many requests, a banned name or address, a
// name of the denylist, and the reasons a score's round does not hold.
enum class Refusal {
    rate_limit,
    ban,
    denylist,
    unverified,
    ticket_unknown,
    ticket_used,
    ticket_expired,
    faster_than_real_time,
    hit_before_the_end,
    round_not_over,
    unknown_rules,
    score_differs,
    log_malformed,
    other,
    count_
};
// The refusal for the reason a refused score's answer gives.
Refusal refusal_of(std::string_view reason);

// One request answered with `status`, taken `seconds` from its first byte to
// its answer's last. The usual statuses are counted each on its own, any
// other by its class ("4xx").
void count_request(Endpoint endpoint, int status, double seconds);
void count_refusal(Refusal refusal);
// A group commit of `entries` rows (scores and tickets) ended.
void count_group_commit(std::size_t entries);
// A call to the database went (`ok`) or did not (unavailable or failed);
// also what glorbix_database_up shows.
void count_database_call(bool ok);
// A connection to the database was opened in place of one that broke.
void count_reconnect();
// A get_scores request answered from the board cache (hit) or that waited
// for a read of the database (miss).
void count_board_cache(bool hit);
// One round re-played, in `seconds`.
void observe_replay(double seconds);

// Figures read when the text is made.
struct Gauges {
    std::size_t open_connections = 0;
    std::size_t rate_table_entries = 0;  // clients in the requests' buckets
    std::size_t round_table_entries = 0; // clients in new_round's buckets
};

// Every figure in Prometheus's text exposition format (version 0.0.4).
std::string exposition(const Gauges &gauges);

} // namespace metrics
} // namespace scoreserver

// The server's settings and the reading of its command line.
#pragma once

#include <string>
#include <vector>

namespace scoreserver {

struct Settings {
    std::string listen_address = "127.0.0.1";
    int port = 8357;                    // 0 picks any free port (the chosen one is logged)
    std::string database = "scores.db"; // a SQLite file or a postgresql:// URI
    int top = 10;                       // entries on the board
    int db_wait_seconds = 30;           // how long start-up waits for the database
    int board_cache_ms = 250;           // the longest a board read from the database is served

    int io_threads = 4; // threads that serve the connections
    int db_workers = 4; // threads that talk to the database

    int request_timeout_seconds = 10; // to read one request, header and body; again to answer
    int idle_timeout_seconds = 5;     // a connection waiting for its next request
    int max_connections = 10000;
    int max_connections_per_address = 64; // trusted proxies are not capped

    // Token buckets per client address; a rate of 0 turns that limit off.
    int submit_rate_per_minute = 30; // send_score only
    int submit_burst = 10;
    int request_rate_per_minute = 600; // every request but /healthz
    int request_burst = 60;
    int round_rate_per_minute = 120; // new_round only, besides the requests' bucket
    int round_burst = 20;

    // Verified rounds: how long an unused ticket lasts, the threads that
    // re-play rounds, and whether unverified submissions are refused (and
    // the board ranks verified entries only).
    int ticket_lifetime_seconds = 7 * 24 * 3600;
    int replay_threads = 4; // each looks a ticket up, then re-plays
    bool verified_only = false;

    // Instead of serving: re-play every verified entry of the database and
    // report those that do not re-play to their score.
    bool reverify = false;

    // Peers whose last X-Forwarded-For hop is taken as the client's address.
    std::vector<std::string> trusted_proxies;

    std::string tls_certificate; // both set: HTTPS; both empty: plain HTTP
    std::string tls_key;

    std::string log_file; // empty: standard error

    // Days the client's address is kept with an entry (for bans and
    // audits); 0: not kept at all.
    int keep_address_days = 30;
    // Words no name on the board may have (read again on SIGHUP); empty: none.
    std::string name_denylist;

    // Where /metrics is served: ADDRESS:PORT or a Unix socket's path; empty:
    // nowhere. Only loopback addresses and Unix sockets unless
    // admin_listen_any.
    std::string admin_listen;
    bool admin_listen_any = false;
};

enum class CommandLine { run, help, version, error };

// Reads the flags after argv[0] into `settings`. On CommandLine::error,
// `error` holds a one-line explanation.
CommandLine parse_command_line(int argc, const char *const *argv, Settings &settings,
                               std::string &error);

// The text printed by --help.
std::string usage_text();

// The line printed by --version.
std::string version_text();

} // namespace scoreserver

// The physical reference for send_score: one connection committing one
// entry per transaction, back to back, through the server's own store code
// (SQLite with synchronous=FULL, or PostgreSQL with its synchronous commit).
// Every entry has an id never used before, so that a database kept from an
// earlier run takes each one as a new row: a repeated id would be answered
// as a duplicate without writing anything.
//
// Usage: commit_loop DATABASE SECONDS
//   DATABASE  a SQLite file (created) or a postgresql:// URI
// Prints "<rows> rows written in <commits> commits in <seconds> s: <rate> per second",
// the rate counting the rows written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "storage.h"

using namespace scoreserver;

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: commit_loop DATABASE SECONDS\n");
        return 2;
    }
    StoreOptions options;
    options.connections = 1;
    std::unique_ptr<ScoreStore> store;
    std::string error;
    if (open_store(argv[1], options, store, error) != Outcome::ok) {
        std::fprintf(stderr, "commit_loop: %s\n", error.c_str());
        return 1;
    }
    // The first half of every id is drawn for this run, the second counts.
    std::random_device device;
    const unsigned long long run = (static_cast<unsigned long long>(device()) << 32) ^ device();
    const auto length = std::chrono::duration<double>(std::atof(argv[2]));
    const auto start = Clock::now();
    long commits = 0, written = 0;
    std::vector<RowResult> results;
    char id[33];
    while (Clock::now() - start < length) {
        std::snprintf(id, sizeof id, "%016llx%016lx", run, commits);
        if (store->commit({{"Loop", static_cast<int>(commits % 100000), id}},
                          Clock::now() + std::chrono::seconds(5), results, error) != Outcome::ok) {
            std::fprintf(stderr, "commit_loop: %s\n", error.c_str());
            return 1;
        }
        ++commits;
        written += results.size() == 1 && results[0] == RowResult::stored;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%ld rows written in %ld commits in %.1f s: %.0f per second\n", written, commits,
                seconds, written / seconds);
    return written == commits ? 0 : 1;
}

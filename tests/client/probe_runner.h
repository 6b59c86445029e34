// Runs tests/client/client_probe: exchanges of the high-score client in a
// process of their own, configured through the environment as the game is.
#pragma once

#include <map>
#include <string>
#include <vector>

// What the probe reported after one exchange.
struct ProbedExchange {
    std::string exchange;
    double seconds = -1;
    int threads = -1;
    long grown_kb = -1;
    std::string result;
};

struct ProbeRun {
    int exit_status = -1; // -1 when it had to be killed after 60 s
    std::string out;      // its standard output
    std::string err;      // its standard error, the probe's own lines left out
    std::vector<ProbedExchange> exchanges;
};

// Runs the probe with `exchanges` in the test's environment with `settings`
// added (GLORBIX_SERVER, GLORBIX_TIMEOUT, GLORBIX_CA_FILE, XDG_DATA_HOME...).
// XDG_DATA_HOME is always set, to a folder of its own unless `settings` names
// one, so that no probe touches the outbox of the user running the tests.
// With a `wrapper` (an absolute path, then arguments) that command runs in
// the probe's place, with the probe and its exchanges after its arguments.
ProbeRun run_probe(const std::vector<std::string> &exchanges,
                   const std::map<std::string, std::string> &settings,
                   const std::vector<std::string> &wrapper = {});

// Starts the PostgreSQL server that the whole test run shares, and removes
// it at the end (ctest runs these as the set-up and clean-up of the suites
// that need it).
//   postgres_for_tests start DIRECTORY   writes its URI to DIRECTORY/uri
//   postgres_for_tests stop DIRECTORY
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "postgres_cluster.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: postgres_for_tests start|stop DIRECTORY\n");
        return 2;
    }
    std::string action = argv[1], directory = argv[2];
    try {
        if (action == "stop") {
            PostgresCluster::remove(directory);
            return 0;
        }
        PostgresCluster cluster(directory);
        cluster.keep_running();
        std::ofstream(directory + "/uri") << cluster.uri("postgres") << "\n";
        std::printf("PostgreSQL for the tests: %s\n", cluster.uri("postgres").c_str());
        return 0;
    } catch (const std::runtime_error &e) {
        std::fprintf(stderr, "postgres_for_tests: %s\n", e.what());
        return 1;
    }
}

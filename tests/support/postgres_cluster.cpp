/*
 * Starts a throwaway PostgreSQL server for tests: the constructor takes a fresh temporary
 * directory or empties the given one, initialises a data directory in it with trust
 * authentication, and starts the server on a free loopback port with its Unix socket in the same
 * directory. Every program runs through the shell, as the postgres user when the test runs as
 * root. start and stop can be called again later; the destructor stops the server at once and
 * deletes the directory unless keep_ is set. run_sql opens a connection for each statement and
 * throws with the server's message if it fails.
 */
#include "postgres_cluster.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port of 127.0.0.1 that nobody listens on right now.
int free_port() {
    // Binding to port 0 picks a port, and closing the socket at once frees it again for the
    // server.
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    close(sock);
    return ntohs(address.sin_port);
}

// Runs a PostgreSQL program; initdb refuses to run as root, so as root every
// one runs as the postgres user.
bool run_as_postgres(const std::string &command) {
    std::string line = std::string(GLORBIX_PG_BIN) + "/" + command + " >/dev/null 2>&1";
    if (geteuid() == 0)
        line = "runuser -u postgres -- " + line;
    // Output is discarded and only the exit status counts; pg_ctl writes the server's own messages
    // to the log file.
    return std::system(line.c_str()) == 0;
}

void make_owned_by_postgres(const std::string &path) {
    if (geteuid() == 0 && std::system(("chown -R postgres: '" + path + "'").c_str()) != 0)
        throw std::runtime_error("cannot hand " + path + " to the postgres user");
}

std::string pg_ctl(const std::string &directory, const std::string &action) {
    // -w waits until the action has finished, for at most 60 s; the server's log goes to
    // `directory`/log.
    return "pg_ctl -D '" + directory + "/data' -l '" + directory + "/log' -w -t 60 " + action;
}

} // namespace

PostgresCluster::PostgresCluster(const std::string &directory) : directory_(directory) {
    if (directory_.empty()) {
        char pattern[] = "/tmp/glorbix-postgres-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        directory_ = pattern;
    } else {
        // A given directory is removed first, stopping any server still running in it.
        remove(directory_);
        std::filesystem::create_directories(directory_);
    }
    std::filesystem::create_directories(directory_ + "/socket");
    make_owned_by_postgres(directory_);
    if (!run_as_postgres("initdb -D '" + directory_ +
                         "/data' -A trust -U postgres -E UTF8 --no-sync")) {
        std::filesystem::remove_all(directory_);
        throw std::runtime_error("initdb failed in " + directory_);
    }
    // Another process may take the free port before the server binds it.
    for (int tries = 0; tries < 5 && !running_; ++tries) {
        port_ = free_port();
        try {
            // A failed start is swallowed so that the loop tries a new port; after five failures
            // the constructor throws.
            start();
        } catch (const std::runtime_error &) {
        }
    }
    if (!running_) {
        remove(directory_);
        throw std::runtime_error("PostgreSQL did not start; see its log in " + directory_);
    }
}

PostgresCluster::~PostgresCluster() {
    if (!keep_)
        remove(directory_);
}

void PostgresCluster::start() {
    std::string options = "-p " + std::to_string(port_) + " -k " + directory_ +
                          "/socket -c listen_addresses=127.0.0.1 -c max_connections=400";
    // -k puts the Unix socket in `directory`/socket instead of the default place.
    if (!run_as_postgres(pg_ctl(directory_, "-o '" + options + "' start")))
        throw std::runtime_error("PostgreSQL did not start on port " + std::to_string(port_));
    running_ = true;
}

void PostgresCluster::stop() {
    if (!run_as_postgres(pg_ctl(directory_, "-m fast stop")))
        throw std::runtime_error("PostgreSQL did not stop");
    running_ = false;
}

std::string PostgresCluster::uri(const std::string &database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

void PostgresCluster::remove(const std::string &directory) {
    // postmaster.pid is there while a server runs, so an immediate stop is tried first; its result
    // is ignored.
    if (std::filesystem::exists(directory + "/data/postmaster.pid"))
        run_as_postgres(pg_ctl(directory, "-m immediate stop"));
    std::filesystem::remove_all(directory);
}

void run_sql(const std::string &uri, const std::string &sql) {
    PGconn *conn = PQconnectdb(uri.c_str());
    PGresult *result = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    // The message is copied before PQfinish, since it belongs to the connection.
    std::string message = PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    // A statement with no result rows and one with rows both count as success.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + message);
}

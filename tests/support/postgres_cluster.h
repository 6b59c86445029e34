// A PostgreSQL server of the tests' own: a new cluster in a directory of its
// own (initdb, run as the postgres user when the tests run as root), on a
// free port of 127.0.0.1 with its own socket directory. The destructor stops
// it and removes the directory.
#pragma once

#include <string>

class PostgresCluster {
  public:
    // Creates and starts a cluster in `directory` (made if missing; an
    // earlier cluster there is removed first), or in a new temporary
    // directory when it is empty. Throws std::runtime_error when it fails.
    explicit PostgresCluster(const std::string &directory = "");
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;

    void stop();  // fast shutdown: connections are closed
    void start(); // again, on the same port

    int port() const { return port_; }
    // Its folder; the cluster's own files are in its data/ folder.
    const std::string &directory() const { return directory_; }
    // The libpq URI of one of its databases.
    std::string uri(const std::string &database) const;

    // Leaves it running when this object goes (the tests' shared cluster,
    // stopped later by remove()).
    void keep_running() { keep_ = true; }
    // Stops the cluster in `directory`, if one runs, and removes the directory.
    static void remove(const std::string &directory);

  private:
    std::string directory_;
    int port_ = 0;
    bool running_ = false;
    bool keep_ = false;
};

// Runs one SQL command on the database at `uri`; throws when it fails.
void run_sql(const std::string &uri, const std::string &sql);

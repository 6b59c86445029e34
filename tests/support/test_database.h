// The database a test runs against: a SQLite file in a temporary directory,
// or a new database of its own on the tests' PostgreSQL server. The server
// suite runs once for each: GLORBIX_TEST_STORE=postgresql picks PostgreSQL.
#pragma once

#include <ostream>
#include <string>
#include <vector>

enum class StoreKind { sqlite, postgresql };

// The store the suite runs against in this process.
StoreKind store_under_test();
std::string name_of(StoreKind kind);
inline void PrintTo(StoreKind kind, std::ostream *out) {
    *out << name_of(kind);
}

// A directory under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// One stored (name, score).
struct Row {
    std::string name;
    int score;
    bool operator<(const Row &o) const {
        return score != o.score ? score < o.score : name < o.name;
    }
    bool operator==(const Row &o) const { return name == o.name && score == o.score; }
    friend void PrintTo(const Row &row, std::ostream *out) {
        *out << "{\"" << row.name << "\", " << row.score << "}";
    }
};

// Every stored (name, score) of the database at `location` (a SQLite file
// or a postgresql:// URI), in the order the database numbered them.
std::vector<Row> rows_in(const std::string &location);

class TestDatabase {
  public:
    explicit TestDatabase(StoreKind kind = store_under_test());
    ~TestDatabase(); // drops a PostgreSQL database
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    StoreKind kind() const { return kind_; }
    // What the server takes as --db: a file name or a postgresql:// URI.
    const std::string &location() const { return location_; }
    std::vector<Row> rows() const { return rows_in(location_); }
    // Runs SQL on it, as another program would; throws when it fails.
    void run(const std::string &sql) const;
    // The first value of the first row of a query, as text ("" for NULL or
    // no row); throws when it fails.
    std::string value(const std::string &sql) const;

  private:
    StoreKind kind_;
    TempDir dir_;
    std::string name_; // of the PostgreSQL database
    std::string location_;
};

// The database's write lock held by someone else, as by another program
// writing to it: SQLite's write lock (BEGIN IMMEDIATE), or on PostgreSQL a
// lock on the table that lets readers in and keeps writers out.
class HeldWriteLock {
  public:
    explicit HeldWriteLock(const TestDatabase &database); // throws when it cannot take it
    ~HeldWriteLock() { release(); }
    HeldWriteLock(const HeldWriteLock &) = delete;
    HeldWriteLock &operator=(const HeldWriteLock &) = delete;
    void release();

  private:
    struct sqlite3 *sqlite_ = nullptr;
    struct pg_conn *postgres_ = nullptr;
};

// The tests' PostgreSQL server: the one started for the whole test run
// (by postgres_for_tests), or else one of this process's own. The URI of its
// database "postgres".
std::string shared_postgres_admin_uri();

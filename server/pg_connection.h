// One connection to PostgreSQL through libpq, used without blocking so that
// every call ends by its deadline even when the database hangs. Statements
// are sent as one pipeline: a whole transaction costs one round trip.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage.h"

struct pg_conn;
struct pg_result;

namespace scoreserver {

struct PgResultDeleter {
    void operator()(pg_result *result) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultDeleter>;

struct PgStatement {
    std::string sql;                           // one statement, parameters as $1, $2...
    std::vector<const char *> parameters = {}; // text values; nullptr is NULL
};

// The error message of a failed result, on one line.
std::string message_of(const pg_result *result);
// The SQLSTATE of a failed result ("" when the failure came from libpq).
std::string sqlstate_of(const pg_result *result);

class PgConnection {
  public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Connects to the database of the libpq URI before `deadline`.
    // Outcome::failed for a URI that cannot be understood and for a login
    // the database refuses (no such role or database, a wrong or missing
    // password, no right to connect): trying again will not cure those.
    Outcome open(const std::string &uri, Clock::time_point deadline, std::string &error);

    // Sends `statements` in one pipeline and collects one result per
    // statement, in order. A statement after a failed one gets a result of
    // status PGRES_PIPELINE_ABORTED. False when the connection broke or the
    // deadline passed (the connection is then of no further use).
    bool run(const std::vector<PgStatement> &statements, std::vector<PgResult> &results,
             Clock::time_point deadline, std::string &error);

    // Idle, connected and nothing from the server waiting: the server closes
    // connections it drops (a restart), so this is seen before the next use.
    bool still_usable();
    // Outside of any transaction.
    bool idle() const;

  private:
    bool wait_for(bool writing, Clock::time_point deadline);
    bool flush(Clock::time_point deadline);
    pg_result *next_result(Clock::time_point deadline, bool &broken);
    bool fail(const std::string &what, std::string &error);
    Outcome connection_failed(std::string &error);

    pg_conn *conn_ = nullptr;
};

} // namespace scoreserver

/*
 * Drives a libpq connection without blocking, so connecting and running statements end by a
 * deadline. open starts a non-blocking connect, steps PQconnectPoll and waits on the socket with
 * poll between steps, then switches the connection to non-blocking mode, which run relies on. run
 * sends every statement in pipeline mode behind one sync, flushes, and reads one result per
 * statement and then the sync marker, each read waiting through wait_for. During connection,
 * verbose messages carry SQLSTATE codes, which are cut out to tell a refused login from a server
 * that cannot be reached.
 */
#include "pg_connection.h"

#include <algorithm>
#include <cerrno>
#include <libpq-fe.h>
#include <poll.h>

namespace scoreserver {

namespace {

// libpq's messages span lines; the log takes one line each.
std::string one_line(const std::string &message) {
    // Each run of spaces, tabs and newlines becomes one space, and leading and trailing ones are
    // dropped. Example: "FATAL:  x\n" gives "FATAL: x".
    std::string line;
    for (char c : message) {
        bool space = c == '\n' || c == '\t' || c == ' ';
        if (!space || (!line.empty() && line.back() != ' '))
            line += space ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

bool is_sqlstate(const std::string &text) {
    // Five digits or capital letters: the shape of a SQLSTATE.
    return text.size() == 5 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

// With verbose errors libpq puts the SQLSTATE after the severity of each
// message the server sent ("FATAL:  28000: role ...") and a LOCATION line
// after it. Takes out both and returns the codes found.
std::vector<std::string> take_out_sqlstates(std::string &message) {
    std::vector<std::string> states;
    std::string plain;
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t end = message.find('\n', at);
        // The line keeps its newline, so the text put back together keeps its lines; the last line
        // without one runs to the end.
        std::string line = message.substr(at, end == std::string::npos ? end : end - at + 1);
        at = end == std::string::npos ? message.size() : end + 1;
        if (line.rfind("LOCATION:", 0) == 0)
            continue;
        // Example: in "FATAL:  28000: role x", ":  " is found at 5, "28000" sits at 8 and ": " at
        // 13, so erasing 7 characters from 8 leaves "FATAL:  role x".
        std::size_t code = line.find(":  ");
        if (code != std::string::npos && is_sqlstate(line.substr(code + 3, 5)) &&
            line.compare(code + 8, 2, ": ") == 0) {
            states.push_back(line.substr(code + 3, 5));
            line.erase(code + 3, 7);
        }
        plain += line;
    }
    message = plain;
    return states;
}

// A login the database refuses, as opposed to one it cannot be asked about
// yet: invalid authorisation (no such role, a wrong password, no entry in
// pg_hba.conf), no such database, no right to connect to it.
bool is_refused_login(const std::vector<std::string> &states) {
    // Class 28 is invalid authorization, 3D000 an unknown database and 42501 a missing privilege.
    for (const std::string &state : states)
        if (state.rfind("28", 0) == 0 || state == "3D000" || state == "42501")
            return true;
    return false;
}

// Notices ("relation already exists, skipping") are of no interest.
void ignore_notice(void *, const char *) {}

} // namespace

void PgResultDeleter::operator()(pg_result *result) const {
    PQclear(result);
}

std::string message_of(const pg_result *result) {
    return one_line(PQresultErrorMessage(result));
}

std::string sqlstate_of(const pg_result *result) {
    // A null result also gives "".
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "";
}

PgConnection::~PgConnection() {
    PQfinish(conn_);
}

bool PgConnection::fail(const std::string &what, std::string &error) {
    // Without a connection the error is only `what`.
    std::string message = conn_ ? one_line(PQerrorMessage(conn_)) : "";
    error = message.empty() ? what : what + ": " + message;
    return false;
}

Outcome PgConnection::open(const std::string &uri, Clock::time_point deadline, std::string &error) {
    char *parse_error = nullptr;
    // Parsed only to reject a malformed URI up front as failed, which a retry would not cure.
    PQconninfoOption *options = PQconninfoParse(uri.c_str(), &parse_error);
    if (!options) {
        error = parse_error ? one_line(parse_error) : "out of memory";
        PQfreemem(parse_error);
        return Outcome::failed;
    }
    PQconninfoFree(options);

    const char *keys[] = {"dbname", "fallback_application_name", nullptr};
    const char *values[] = {uri.c_str(), "glorbix-server", nullptr};
    // Passing the URI as dbname with expand_dbname set makes libpq read it as a whole connection
    // string; the fallback name applies only when the URI sets no application_name.
    conn_ = PQconnectStartParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
        fail("cannot connect", error);
        return Outcome::unavailable;
    }
    PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
    PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE); // the SQLSTATE of a refusal
    // As libpq asks: start as if the last poll said "writing".
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;
         state = PQconnectPoll(conn_)) {
        if (state == PGRES_POLLING_FAILED)
            return connection_failed(error);
        // The direction comes from the last poll state: writing waits for POLLOUT, reading for
        // POLLIN.
        if (!wait_for(state == PGRES_POLLING_WRITING, deadline)) {
            error = "no answer from the database in time while connecting";
            return Outcome::unavailable;
        }
    }
    PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
    // Non-blocking mode keeps the sends and flushes of run from blocking past their deadline.
    if (PQsetnonblocking(conn_, 1) != 0) {
        fail("cannot connect", error);
        return Outcome::unavailable;
    }
    return Outcome::ok;
}

Outcome PgConnection::connection_failed(std::string &error) {
    std::string message = PQerrorMessage(conn_);
    // A refusal code or a missing password gives failed; anything else gives unavailable, as
    // another try may succeed.
    bool refused = is_refused_login(take_out_sqlstates(message)) ||
                   PQconnectionNeedsPassword(conn_); // "no password supplied"
    message = one_line(message);
    if (refused) {
        error = "the database refused the login: " + message;
        return Outcome::failed;
    }
    error = "cannot connect: " + message;
    return Outcome::unavailable;
}

bool PgConnection::wait_for(bool writing, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            return false;
        pollfd socket{PQsocket(conn_), static_cast<short>(writing ? POLLOUT : POLLIN), 0};
        // One millisecond is added because the remaining time is rounded down: with 0.4 ms left,
        // left is 0 and poll still waits 1 ms instead of spinning. After EINTR the loop recomputes
        // the time left.
        int ready = poll(&socket, 1, static_cast<int>(left.count()) + 1);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool PgConnection::flush(Clock::time_point deadline) {
    for (;;) {
        // 0 means everything was sent, 1 that some is still queued, -1 a failure.
        int pending = PQflush(conn_);
        if (pending == 0)
            return true;
        // The server may be waiting for us to read before it reads more.
        if (pending < 0 || !wait_for(true, deadline) || !PQconsumeInput(conn_))
            return false;
    }
}

pg_result *PgConnection::next_result(Clock::time_point deadline, bool &broken) {
    // PQgetResult would block while PQisBusy is true, so input is read, within the deadline, until
    // a whole result is in.
    while (PQisBusy(conn_)) {
        if (!wait_for(false, deadline) || !PQconsumeInput(conn_)) {
            broken = true;
            return nullptr;
        }
    }
    return PQgetResult(conn_);
}

bool PgConnection::run(const std::vector<PgStatement> &statements, std::vector<PgResult> &results,
                       Clock::time_point deadline, std::string &error) {
    // Cleared first so that results[i] belongs to statements[i].
    results.clear();
    if (!PQenterPipelineMode(conn_))
        return fail("cannot send to the database", error);
    for (const PgStatement &statement : statements)
        if (!PQsendQueryParams(conn_, statement.sql.c_str(),
                               static_cast<int>(statement.parameters.size()), nullptr,
                               statement.parameters.data(), nullptr, nullptr, 0))
            return fail("cannot send to the database", error);
    // The sync closes the pipeline; the server answers it with a PGRES_PIPELINE_SYNC result after
    // every statement's results.
    if (!PQpipelineSync(conn_) || !flush(deadline))
        return fail("cannot send to the database", error);

    bool broken = false;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        PgResult result(next_result(deadline, broken));
        // Each statement's result is followed by a null one.
        while (!broken && result && PgResult(next_result(deadline, broken)))
            ;
        if (broken || !result || PQstatus(conn_) == CONNECTION_BAD)
            return fail("no answer from the database", error);
        results.push_back(std::move(result));
    }
    // Pipeline mode can be left only after that sync result has been read.
    PgResult sync(next_result(deadline, broken));
    if (broken || !sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC ||
        !PQexitPipelineMode(conn_))
        return fail("no answer from the database", error);
    return true;
}

bool PgConnection::still_usable() {
    // A connection inside a transaction, or in a failed one, is not handed out again.
    if (PQstatus(conn_) != CONNECTION_OK || !idle())
        return false;
    pollfd socket{PQsocket(conn_), POLLIN, 0};
    if (poll(&socket, 1, 0) == 0)
        return true; // nothing arrived while it was idle
    // Input that arrived while idle, such as the server closing the connection, makes the read
    // fail or the status bad.
    return PQconsumeInput(conn_) && PQstatus(conn_) == CONNECTION_OK && !PQisBusy(conn_);
}

bool PgConnection::idle() const {
    return PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

} // namespace scoreserver

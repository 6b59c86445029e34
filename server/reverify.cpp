/*
 * Reads the database's verified entries a page at a time, re-plays each stored round through
 * mismatch(), and prints one line per entry whose round no longer holds. reverify() owns the
 * paging: it passes the last row it saw as `after` for the next read, counts every entry and every
 * mismatch, and finishes with a summary on `errors`. A failure to open or read the store ends the
 * run at once with 1.
 */
#include "reverify.h"

#include <string>
#include <vector>

#include "database_password.h"
#include "replay.h"
#include "storage.h"

namespace scoreserver {

namespace {

// Entries read from the database at a time.
constexpr int page = 1000;

// Why a stored round no longer holds; "" when it does.
std::string mismatch(const StoredRound &round) {
    protocol::RoundLog log;
    std::string reason;
    if (!protocol::read_round_log_text(round.log, log, reason))
        return reason;
    ReplayOutcome outcome = replay_round(round.seed, log, round.rules);
    // Any ending other than a hit on the last frame is refused, even if the score would match.
    if (outcome.ending != ReplayOutcome::hit_on_last_frame)
        return refusal_reason(outcome.ending);
    if (outcome.score != round.score)
        return "score differs: the re-play counts " + std::to_string(outcome.score);
    return "";
}

// A name as it can be shown on a terminal: codes below 32 and 127 as \xNN.
std::string printable(const std::string &name) {
    std::string shown;
    for (unsigned char c : name) {
        // Quotes and backslashes are escaped as well, so the name cannot close or break the quoted
        // field in the output line.
        if (c < 32 || c == 127 || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

} // namespace

int reverify(const Settings &settings, std::FILE *out, std::FILE *errors) {
    const std::string &database = settings.database;
    StoreOptions options;
    // A single connection is enough: the pages are read one after another.
    options.connections = 1;
    std::unique_ptr<ScoreStore> store;
    std::string error;
    if (open_store(database, options, store, error) != Outcome::ok) {
        std::fprintf(errors, "glorbix-server: %s: %s\n", masked_location(database).c_str(),
                     without_password(error, database).c_str());
        return 1;
    }
    long long after = 0, entries = 0, mismatches = 0;
    for (;;) {
        std::vector<VerifiedEntry> batch;
        // Each page gets its own 30-second deadline, so a long run is not cut short by one overall
        // limit.
        auto deadline = Clock::now() + std::chrono::seconds(30);
        if (store->verified_entries(after, page, deadline, batch, error) != Outcome::ok) {
            std::fprintf(errors, "glorbix-server: reading the verified entries failed: %s\n",
                         without_password(error, database).c_str());
            return 1;
        }
        for (const VerifiedEntry &entry : batch) {
            ++entries;
            std::string why = mismatch(entry.round);
            if (why.empty())
                continue;
            ++mismatches;
            std::fprintf(out, "entry %s (\"%s\", score %d): %s\n", entry.public_id.c_str(),
                         printable(entry.round.name).c_str(), entry.round.score, why.c_str());
        }
        // A page shorter than `page` entries (including an empty one) is the last, so no further
        // read is made.
        if (static_cast<int>(batch.size()) < page)
            break;
        after = batch.back().row;
    }
    // Flushed first so the per-entry lines come out before the summary when both streams share a
    // terminal.
    std::fflush(out);
    std::fprintf(errors, "glorbix-server: re-played %lld verified entries, %lld do not hold\n",
                 entries, mismatches);
    return mismatches == 0 ? 0 : 1;
}

} // namespace scoreserver

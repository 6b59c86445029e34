// The Hall of Fame in a PostgreSQL database that any number of servers
// share. Only plain, portable SQL (CREATE ... IF NOT EXISTS, INSERT, SELECT
// ... ORDER BY ... LIMIT), so that PostgreSQL-compatible distributed engines
// serve as well; a transaction they abort as a serialisation failure is tried
// again. Commits wait for the database's own synchronous commit.
#pragma once

#include "storage.h"

namespace scoreserver {

// True for postgresql:// and postgres:// locations.
bool is_postgres_uri(const std::string &location);

Outcome open_postgres_store(const std::string &uri, const StoreOptions &options,
                            std::unique_ptr<ScoreStore> &store, std::string &error);

} // namespace scoreserver

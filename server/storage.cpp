/*
 * Chooses the store from the location: a PostgreSQL connection URI opens PostgreSQL, anything else
 * opens a SQLite file; also says how many write transactions to run at once.
 */
#include "storage.h"

#include "postgres_store.h"
#include "sqlite_store.h"

namespace scoreserver {

Outcome open_store(const std::string &location, const StoreOptions &options,
                   std::unique_ptr<ScoreStore> &store, std::string &error) {
    if (is_postgres_uri(location))
        return open_postgres_store(location, options, store, error);
    return open_sqlite_store(location, options, store, error);
}

std::size_t concurrent_commits(const std::string &location) {
    return is_postgres_uri(location) ? 2 : 1;
}

} // namespace scoreserver

/*
 * Opens the admin's single connection. A missing SQLite file is refused unless `create`. A
 * one-connection store is opened and closed first, so the tables are brought up to date, and then
 * the dialect's AdminDatabase connects.
 */
#include "admin_database.h"

#include <unistd.h>

#include "database_password.h"
#include "postgres_store.h"
#include "storage.h"

namespace scoreserver {

bool open_admin_database(const std::string &location, bool create,
                         std::unique_ptr<AdminDatabase> &database, std::string &error) {
    if (!create && !is_postgres_uri(location) && ::access(location.c_str(), F_OK) != 0) {
        error = location + ": no such database file";
        return false;
    }
    StoreOptions options;
    options.connections = 1;
    options.patience = std::chrono::seconds(10);
    std::unique_ptr<ScoreStore> store;
    if (open_store(location, options, store, error) != Outcome::ok) {
        // Both error paths rewrite the message with masked_location and without_password.
        error = masked_location(location) + ": " + without_password(error, location);
        return false;
    }
    store.reset();
    database = is_postgres_uri(location) ? postgres_admin_database(location, error)
                                         : sqlite_admin_database(location, error);
    if (!database)
        error = masked_location(location) + ": " + without_password(error, location);
    return database != nullptr;
}

} // namespace scoreserver

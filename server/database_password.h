// The database password is never shown: in the lines that name the
// database, and in the errors of its client library, which may quote the
// connection URI or a part of it back.
#pragma once

#include <string>

namespace scoreserver {

// `location` (a SQLite file, a libpq URI or key=value connection string)
// as it may be shown: a password in it, in the user part of a URI, as its
// `password` query parameter (the key percent-encoded or not) or as a
// `password=` setting, reads "***".
std::string masked_location(const std::string &location);

// `text` with `location` masked wherever it is quoted, and its password,
// as written there or decoded, replaced by "***" wherever else it shows.
std::string without_password(const std::string &text, const std::string &location);

} // namespace scoreserver

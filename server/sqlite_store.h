// The Hall of Fame in one SQLite file in WAL mode, every commit synchronised
// (synchronous=FULL), so that an acknowledged entry survives a crash of the
// server or the machine. Several servers on one machine may share the file:
// writers take turns (a busy timeout), readers never wait.
#pragma once

#include "storage.h"

namespace scoreserver {

Outcome open_sqlite_store(const std::string &path, const StoreOptions &options,
                          std::unique_ptr<ScoreStore> &store, std::string &error);

} // namespace scoreserver

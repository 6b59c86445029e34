// `glorbix-server admin`: the operator's commands on the board's database
// (list, hide, unhide, ban, unban, bans, audit, export, import, backup),
// safe while servers run on it.
#pragma once

#include <cstdio>

namespace scoreserver {

// Runs the command in `args` (what follows "admin" on the command line).
// Exit status: 0 done, 2 refused (bad input: nothing changed), 1 the
// database failed (nothing changed).
int run_admin(int argc, const char *const *args, std::FILE *out, std::FILE *err);

} // namespace scoreserver

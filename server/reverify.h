// glorbix-server --reverify: every verified entry of the database re-played
// from its ticket's seed and its log under its ticket's rules version, as
// when it was submitted, and those that no longer hold told one per line.
#pragma once

#include <cstdio>

#include "settings.h"

namespace scoreserver {

// Writes one line per entry that does not re-play to its score to `out`, and
// a count or a failure to `errors`. 0 when every entry holds, 1 when one
// does not or the database cannot be read.
int reverify(const Settings &settings, std::FILE *out, std::FILE *errors);

} // namespace scoreserver

// The Hall of Fame document: {"scores":[{"name":"...","score":"..."},...]}.
#pragma once

#include <string>
#include <vector>

#include "storage.h"

namespace scoreserver {

// The entries in order as the JSON document, UTF-8. Scores are written as
// strings of decimal digits, as the game reads them; an empty name is shown
// as `empty_name`.
std::string scores_document(const std::vector<Entry> &entries, const std::string &empty_name);

} // namespace scoreserver

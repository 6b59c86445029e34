/*
 * Formats an int as decimal text through a string stream, and turns a quoted wide string into
 * narrow text by dropping its first and last characters and keeping each other character's low
 * byte.
 */
#include "network.h"

#include <sstream>

std::string itos(int value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string wstos(const std::wstring &to_convert) {
    if (to_convert.size() < 2)
        return std::string();
    std::string result;
    for (std::size_t i = 1; i + 1 < to_convert.size(); ++i)
        result += static_cast<char>(to_convert[i] & 0xFF);
    return result;
}

bool is_highscore(int) {
    return false;
}

void send_score(std::string, int) {}

std::vector<Score> get_scores() {
    return {Score{"Failed to connect!", 0}};
}

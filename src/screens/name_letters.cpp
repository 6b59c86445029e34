/*
 * Builds the gamepad's name alphabet once and steps through it round its ends; a character not
 * offered falls back to an end of the alphabet.
 */
#include "name_letters.h"

#include <string>

namespace {

// Every printable character of the names (codes 32 to 126), in the pad's
// order.
std::string offered_letters() {
    std::string letters;
    for (char c = 'A'; c <= 'Z'; ++c)
        letters += c;
    for (char c = '0'; c <= '9'; ++c)
        letters += c;
    letters += ' ';
    for (char c = 'a'; c <= 'z'; ++c)
        letters += c;
    // Adds the rest of ! to ~, skipping characters already added, so all 95 codes appear exactly
    // once.
    for (char c = '!'; c <= '~'; ++c)
        if (letters.find(c) == std::string::npos)
            letters += c;
    return letters;
}

const std::string &letters() {
    static const std::string offered = offered_letters();
    return offered;
}

} // namespace

char next_name_letter(char c, int step) {
    const std::size_t found = letters().find(c);
    if (found == std::string::npos)
        return first_name_letter(step);
    const long count = static_cast<long>(letters().size());
    long next = (static_cast<long>(found) + step) % count;
    // The remainder keeps a negative step's sign: found 0 with step -1 gives -1, which becomes 94,
    // the '~'.
    if (next < 0)
        next += count;
    return letters()[static_cast<std::size_t>(next)];
}

char first_name_letter(int step) {
    return step > 0 ? letters().front() : letters().back();
}

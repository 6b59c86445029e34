/*
 * Loads a file of words into a set of folded words and tests names against it. load checks that
 * the path is a regular file of at most 1 MiB, reads all of it, folds each kept line and builds a
 * new set, which it publishes with an atomic shared_ptr store only once every line has passed.
 * refuses takes its own reference with an atomic load, so a concurrent load cannot free the set
 * while it is being used.
 */
#include "name_denylist.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace scoreserver {

namespace {

// A denylist is a few thousand words at most; a larger file is a mistake
// (the wrong file named).
constexpr std::size_t largest_file = 1024 * 1024;

// Lower-cases ASCII first, so L folds to i just as l does; other bytes pass through unchanged.
// Example: "H3LL0" gives h, e, i, i, o, that is "heiio".
char fold(char c) {
    if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    switch (c) {
    case '0':
        return 'o';
    case '1':
    case 'l':
        return 'i';
    case '3':
        return 'e';
    case '4':
    case '@':
        return 'a';
    case '5':
        return 's';
    default:
        return c;
    }
}

// Folded names are cut into words at everything but letters and digits.
bool word_character(char folded) {
    return (folded >= 'a' && folded <= 'z') || (folded >= '0' && folded <= '9');
}

std::string trimmed(const std::string &line) {
    const char *space = " \t\r\n\f\v";
    auto first = line.find_first_not_of(space);
    if (first == std::string::npos)
        return "";
    return line.substr(first, line.find_last_not_of(space) - first + 1);
}

// The file's text, when it is a regular file of a sensible size.
bool read_file(const std::string &path, std::string &text, std::string &error) {
    struct stat about {};
    if (stat(path.c_str(), &about) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(about.st_mode) || static_cast<std::size_t>(about.st_size) > largest_file) {
        error = path + ": not a regular file of at most 1 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Reads to the end of the file; reaching the end does not set bad(), only a read error does.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": reading failed";
        return false;
    }
    return true;
}

} // namespace

std::string fold_lookalikes(std::string_view text) {
    std::string folded(text);
    for (char &c : folded)
        c = fold(c);
    return folded;
}

bool NameDenylist::load(const std::string &path, std::string &error) {
    std::string text;
    if (!read_file(path, text, error))
        return false;
    auto words = std::make_shared<Words>();
    std::size_t start = 0;
    // number counts every line, blank and comment lines too, so an error names the file's own
    // line; a final newline ends the loop, since start then equals the size.
    for (int number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        // Words are stored folded, so refuses compares folded text with folded text; a line such
        // as "b4d w0rd" is refused because the space is not a word character.
        std::string word = fold_lookalikes(line);
        for (char c : word)
            if (!word_character(c)) {
                error = path + " line " + std::to_string(number) +
                        ": not one word of letters and digits";
                return false;
            }
        words->insert(std::move(word));
    }
    std::atomic_store(&words_, std::shared_ptr<const Words>(std::move(words)));
    return true;
}

bool NameDenylist::refuses(std::string_view name) const {
    std::shared_ptr<const Words> words = std::atomic_load(&words_);
    // With no words loaded, the name is not folded at all.
    if (words->empty())
        return false;
    std::string folded = fold_lookalikes(name);
    std::size_t i = 0;
    while (i < folded.size()) {
        while (i < folded.size() && !word_character(folded[i]))
            ++i;
        std::size_t begin = i;
        while (i < folded.size() && word_character(folded[i]))
            ++i;
        // Each pass skips separators and then takes one maximal run. Example, with the word "bad":
        // "the-b4d-guy" folds to the runs "the", "bad" and "guy" and is refused, while "badger" is
        // a single run and is taken.
        if (i > begin && words->count(folded.substr(begin, i - begin)))
            return true;
    }
    return false;
}

std::size_t NameDenylist::size() const {
    return std::atomic_load(&words_)->size();
}

} // namespace scoreserver

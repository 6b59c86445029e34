// Names the board does not take: a file of words, one a line, matched
// without regard to case, as whole words of the name, after the characters
// that are often typed for letters are read as those letters (0 as o; 1 and
// l as i; 3 as e; 4 and @ as a; 5 as s). A name that merely holds a banned
// word inside a longer one is taken.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

namespace scoreserver {

// `text` in lower case with the look-alikes read as their letters.
std::string fold_lookalikes(std::string_view text);

class NameDenylist {
  public:
    // Reads the words of `path`, in place of those in force; blank lines
    // and lines starting with # are skipped. False with a one-line `error`,
    // the words in force kept, when the file cannot be read or a line is
    // not one word. Safe while other threads call refuses().
    bool load(const std::string &path, std::string &error);

    // Whether a whole word of `name` is a banned word. Safe from any thread.
    bool refuses(std::string_view name) const;

    std::size_t size() const;

  private:
    using Words = std::unordered_set<std::string>;
    // Read with std::atomic_load, replaced with std::atomic_store.
    std::shared_ptr<const Words> words_ = std::make_shared<const Words>();
};

} // namespace scoreserver

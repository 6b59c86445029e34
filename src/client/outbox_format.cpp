/*
 * Reads and writes the outbox text. read_outbox_text splits the text into lines and checks the
 * first against the version line. It passes each later line to read_outbox_entry, which takes a
 * line only when its name, score, id and optional round and log each pass a strict check. A
 * failing line is skipped and only the number of the first one is kept, so one bad line costs no
 * others. outbox_text writes the version line and then each entry's form as it stands, one per
 * line.
 */
#include "outbox_format.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "round_log.h"
#include "round_ticket.h"

namespace {

const char *const first_line = "glorbix outbox 1";

// What form_encode writes: letters, digits, * - . _ +, and % with two
// hexadecimal digits.
bool is_form_encoded(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // A % needs two characters after it: in "ab%4" (size 4), the % at 2 gives 2 + 2 >= 4,
            // so it is refused.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (!std::isalnum(c) && !std::strchr("*-._+", c)) {
            return false;
        }
    }
    return true;
}

bool read_score(const std::string &text, int &score) {
    // Eleven characters is the longest an int can take, as in "-2147483648".
    if (text.empty() || text.size() > 11)
        return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol would also take leading spaces or a '+', so the first character is checked by hand;
    // *end set means something followed the number.
    if (*end || errno || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-') ||
        value < INT_MIN || value > INT_MAX)
        return false;
    score = static_cast<int>(value);
    return true;
}

bool is_submission_id(const std::string &text) {
    if (text.size() != 32)
        return false;
    // isxdigit alone would also let A to F through.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) ||
            std::isupper(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// What may follow the id: nothing, or the ticket and the log of a verified
// round, "&round=...&log=...".
bool is_round_and_log(const std::string &text) {
    if (text.empty())
        return true;
    const std::string round_key = "&round=", log_key = "&log=";
    // Where "&log=" must start: 7 characters of "&round=" plus the 32-digit id, so 39.
    const std::size_t log_at = round_key.size() + 32;
    if (text.size() < log_at + log_key.size() ||
        text.compare(0, round_key.size(), round_key) != 0 ||
        text.compare(log_at, log_key.size(), log_key) != 0 ||
        !is_round_id(text.substr(round_key.size(), 32)))
        return false;
    // The log is parsed only to check its form; what is read is dropped.
    protocol::RoundLog log;
    std::string reason;
    return protocol::read_round_log_text(text.substr(log_at + log_key.size()), log, reason);
}

// The lines of `text`; a last line without a line end counts as a line.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

bool read_outbox_entry(const std::string &form, OutboxEntry &entry) {
    // The name is form encoded and so holds no '&', which makes the first "&score=" the end of the
    // name.
    const std::size_t score_at = form.find("&score=");
    const std::size_t id_at = form.find("&id=");
    if (form.compare(0, 5, "name=") != 0 || score_at == std::string::npos ||
        id_at == std::string::npos || id_at < score_at)
        return false;
    const std::string name = form.substr(5, score_at - 5);
    const std::string score = form.substr(score_at + 7, id_at - score_at - 7);
    // The order matters: only a full 32-character id lets form.substr(id_at + 36) start within the
    // string.
    if (!is_form_encoded(name) || !read_score(score, entry.score) ||
        !is_submission_id(form.substr(id_at + 4, 32)) || !is_round_and_log(form.substr(id_at + 36)))
        return false;
    entry.form = form;
    return true;
}

OutboxText read_outbox_text(const std::string &text) {
    OutboxText read;
    const std::vector<std::string> lines = lines_of(text);
    if (lines.empty() || lines[0] != first_line) {
        read.damaged_line = 1; // not an outbox, or one of another version: nothing is read
        return read;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        OutboxEntry entry;
        if (read_outbox_entry(lines[i], entry))
            read.entries.push_back(entry);
        else if (!read.damaged_line)
            read.damaged_line = static_cast<int>(i + 1);
    }
    return read;
}

std::string outbox_text(const std::vector<OutboxEntry> &entries) {
    // Every line, the last one too, ends with a line end.
    std::string text = std::string(first_line) + "\n";
    for (const OutboxEntry &entry : entries)
        text += entry.form + "\n";
    return text;
}

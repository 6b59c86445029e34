// `glorbix-server admin export` and `import`: every entry (its log and flags
// included), every round ticket not yet used and every ban, as JSON lines,
// in the order the board breaks ties in, so that importing them into an
// empty database of either store gives the same board.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "JSON.h"
#include "JSONValue.h"
#include "admin_commands.h"
#include "admin_text.h"
#include "bans.h"
#include "round_log.h"
#include "text_conversion.h"
#include "validation.h"

namespace scoreserver {

namespace {

// Import compares its first line with this text byte for byte, so export writes exactly this,
// followed by a newline.
const char *const header_line = "{\"type\":\"glorbix-export\",\"version\":1}";

// The longest line import reads: an entry with the longest log.
constexpr std::size_t longest_line = 128 * 1024;

// NULL becomes null. With `number`, the stored text is written unquoted, since the number columns
// (score, seed, rules, issued) come back as text.
std::string json_value(const Value &value, bool number = false) {
    if (!value)
        return "null";
    return number ? *value : json_string(*value);
}

// Every member but the first is preceded by a comma, so only the member that opens an object
// passes `first`.
std::string member(const char *name, const std::string &json, bool first = false) {
    return std::string(first ? "" : ",") + "\"" + name + "\":" + json;
}

// e's indexes follow the entry SELECT in export_lines: public_id, submission_id, name, score,
// time, hidden, address, round, seed, rules, log. hidden becomes a JSON true or false, and is
// false for NULL or "0".
std::string entry_line(const std::vector<Value> &e) {
    return "{" + member("type", "\"entry\"", true) + member("id", json_value(e[0])) +
           member("submission", json_value(e[1])) + member("name", json_value(e[2])) +
           member("score", json_value(e[3], true)) + member("submitted", json_value(e[4])) +
           member("hidden", e[5].value_or("0") != "0" ? "true" : "false") +
           member("address", json_value(e[6])) + member("round", json_value(e[7])) +
           member("seed", json_value(e[8], true)) + member("rules", json_value(e[9], true)) +
           member("log", json_value(e[10])) + "}\n";
}

std::string ticket_line(const std::vector<Value> &t) {
    return "{" + member("type", "\"ticket\"", true) + member("round", json_value(t[0])) +
           member("seed", json_value(t[1], true)) + member("rules", json_value(t[2], true)) +
           member("issued", json_value(t[3], true)) + "}\n";
}

std::string ban_line(const std::vector<Value> &b) {
    return "{" + member("type", "\"ban\"", true) + member("kind", json_value(b[0])) +
           member("value", json_value(b[1])) + member("reason", json_value(b[2])) +
           member("since", json_value(b[3])) + "}\n";
}

// The entries' lines, then the tickets', then the bans', read in one
// snapshot of the database and written to `out` row by row.
bool export_lines(AdminDatabase &database, std::FILE *out, std::string &error) {
    // Write errors are not checked line by line; they stay in the stream's error flag, which
    // export_file tests with ferror.
    auto write = [out](const std::string &line) { std::fwrite(line.data(), 1, line.size(), out); };
    write(std::string(header_line) + "\n");
    // The && chain stops at the first step that fails and leaves that step's message in `error`.
    // The snapshot makes all three tables read as of one moment.
    bool read =
        database.begin_snapshot(error) &&
        database.each_row(
            "SELECT public_id, submission_id, name, score, " + database.time_text() +
                ", hidden, address, round, seed, rules, log FROM scores ORDER BY " +
                database.tie_order(),
            {}, [&](const std::vector<Value> &row) { write(entry_line(row)); }, error) &&
        database.each_row(
            "SELECT round, seed, rules, issued_at FROM tickets ORDER BY issued_at, round", {},
            [&](const std::vector<Value> &row) { write(ticket_line(row)); }, error) &&
        database.each_row(
            "SELECT kind, value, reason, created_at FROM bans ORDER BY created_at, kind, value", {},
            [&](const std::vector<Value> &row) { write(ban_line(row)); }, error);
    // Ends the read-only snapshot whether or not the reads succeeded. Nothing was written, so the
    // rollback loses nothing, and its own error is ignored.
    database.roll_back();
    return read;
}

// The export into `path` under a temporary name, renamed once it is whole
// and on the disk. admin_done, or how it ended.
int export_file(AdminDatabase &database, const std::string &path, const AdminOutput &output) {
    const std::string temporary = path + ".partial";
    std::string error;
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return output.refuse(temporary + ": " + std::strerror(errno));
    bool read = export_lines(database, file, error);
    // fsync puts the data on the disk before the rename makes the file appear under its name.
    bool written = !std::ferror(file) && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    int write_error = errno;
    // A close error counts only when nothing failed before it, so the first error is the one
    // reported.
    if (std::fclose(file) != 0 && written) {
        written = false;
        write_error = errno;
    }
    if (read && written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        write_error = errno;
    }
    if (read && written)
        return admin_done;
    // Any failure leaves no partial file. A failed read reports the database's message; a failed
    // write reports the path and strerror.
    std::remove(temporary.c_str());
    return read ? output.fail(path + ": " + std::strerror(write_error)) : output.fail(error);
}

// One line of an export, read and checked.
struct Line {
    // One Line holds any of the three kinds, and fields are shared: a ban's "since" goes in
    // `submitted`, and a ticket's round goes in `round`.
    enum Kind { entry, ticket, ban } kind = entry;
    std::string id, submission, name, submitted, address, round, log, value, reason;
    // long long because seed reaches 4294967295, past int, and issued reaches 2^52.
    long long score = 0, seed = 0, rules = 0, issued = 0;
    bool hidden = false;
    Ban::Kind ban_kind = Ban::Kind::name;
};

// Reads the members of one JSON object; every check names what is wrong.
class Members {
  public:
    // Keeps only a reference, so the parsed JSON must outlive the Members, as read_line's `root`
    // does.
    explicit Members(const JSONObject &object) : object_(object) {}

    // A missing member fails even when `nullable`. A null reads as an empty string, which or_null
    // turns back into NULL on import.
    bool text(const wchar_t *name, std::string &out, bool nullable, std::string &error) const {
        const JSONValue *value = find(name);
        if (value && value->IsString()) {
            out = utf8_from_wide(value->AsString());
            return true;
        }
        if (nullable && value && value->IsNull()) {
            out.clear();
            return true;
        }
        error = "\"" + narrow(name) + "\" is not " + (nullable ? "a string or null" : "a string");
        return false;
    }
    bool number(const wchar_t *name, long long low, long long high, long long &out,
                std::string &error) const {
        const JSONValue *value = find(name);
        // A missing or non-number member becomes -1.5, which the floor test refuses, so it gets
        // the same message as a value out of range.
        double n = value && value->IsNumber() ? value->AsNumber() : -1.5;
        // Bounds are compared as doubles, in which 4294967295 and 2^52 are exact. floor rejects
        // fractions such as 3.5.
        if (std::floor(n) != n || n < static_cast<double>(low) || n > static_cast<double>(high)) {
            error = "\"" + narrow(name) + "\" is not a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high);
            return false;
        }
        out = static_cast<long long>(n);
        return true;
    }
    bool flag(const wchar_t *name, bool &out, std::string &error) const {
        const JSONValue *value = find(name);
        if (!value || !value->IsBool()) {
            error = "\"" + narrow(name) + "\" is not true or false";
            return false;
        }
        out = value->AsBool();
        return true;
    }
    bool is_null(const wchar_t *name) const {
        const JSONValue *value = find(name);
        return value && value->IsNull();
    }

  private:
    const JSONValue *find(const wchar_t *name) const {
        auto found = object_.find(name);
        return found == object_.end() ? nullptr : found->second;
    }
    static std::string narrow(const wchar_t *name) { return utf8_from_wide(name); }
    const JSONObject &object_;
};

// 2026-01-31T23:59:59Z, with a fraction of a second or without.
bool is_time(const std::string &text) {
    // Each 'd' stands for one digit; every other character of the pattern must appear as is in the
    // first 19 characters.
    const char *pattern = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < 20 || text.back() != 'Z')
        return false;
    for (std::size_t i = 0; i < 19; ++i)
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                              : text[i] != pattern[i])
            return false;
    // The part between the seconds and the Z: in 2026-01-31T23:59:59.123Z it is ".123". It must be
    // empty, or a dot and one to nine digits.
    std::string fraction = text.substr(19, text.size() - 20);
    return fraction.empty() ||
           (fraction.size() >= 2 && fraction.size() <= 10 && fraction[0] == '.' &&
            fraction.find_first_not_of("0123456789", 1) == std::string::npos);
}

// The members every entry has are read first and their contents checked after. The round decides
// whether seed, rules and log must be real values or all null.
bool read_entry(const Members &m, Line &line, std::string &error) {
    std::string reason;
    long long score = 0;
    if (!m.text(L"id", line.id, false, error) ||
        !m.text(L"submission", line.submission, true, error) ||
        !m.text(L"name", line.name, false, error) ||
        !m.number(L"score", 0, 2147483647, score, error) ||
        !m.text(L"submitted", line.submitted, false, error) ||
        !m.flag(L"hidden", line.hidden, error) || !m.text(L"address", line.address, true, error) ||
        !m.text(L"round", line.round, true, error))
        return false;
    line.score = score;
    if (!check_public_id(line.id))
        return error = "\"id\" is not an entry id", false;
    // An empty submission (null or "") is left unchecked and is stored as NULL.
    if (!line.submission.empty() && !check_id(line.submission, reason))
        return error = "\"submission\" is not a submission id", false;
    if (!check_name(line.name, reason))
        return error = "\"name\": " + reason, false;
    if (!is_time(line.submitted))
        return error = "\"submitted\" is not a time such as 2026-01-31T23:59:59.123Z", false;
    boost::system::error_code bad;
    // make_address reports a bad text through `bad`, and the comma expression tests that code. An
    // empty address stands for null.
    if (!line.address.empty() && (boost::asio::ip::make_address(line.address, bad), bad))
        return error = "\"address\" is not an IP address", false;
    // No round means an unverified entry: seed, rules and log must each be present and null, since
    // is_null is false for a missing member.
    if (line.round.empty())
        return m.is_null(L"seed") && m.is_null(L"rules") && m.is_null(L"log")
                   ? true
                   : (error = "an unverified entry has null seed, rules and log", false);
    // The log is parsed only to check it; what is stored is the text in line.log.
    protocol::RoundLog log;
    if (!check_id(line.round, reason))
        return error = "\"round\" is not a round id", false;
    if (!m.number(L"seed", 0, 4294967295LL, line.seed, error) ||
        !m.number(L"rules", 1, 2147483647, line.rules, error) ||
        !m.text(L"log", line.log, false, error))
        return false;
    if (!protocol::read_round_log_text(line.log, log, reason))
        return error = "\"log\": " + reason, false;
    return true;
}

// A ticket's issued time is a whole number up to 2^52, below the largest integer a double holds
// exactly.
bool read_ticket(const Members &m, Line &line, std::string &error) {
    std::string reason;
    if (!m.text(L"round", line.round, false, error) ||
        !m.number(L"seed", 0, 4294967295LL, line.seed, error) ||
        !m.number(L"rules", 1, 2147483647, line.rules, error) ||
        !m.number(L"issued", 0, 1LL << 52, line.issued, error))
        return false;
    if (!check_id(line.round, reason))
        return error = "\"round\" is not a round id", false;
    return true;
}

bool read_ban_line(const Members &m, Line &line, std::string &error) {
    std::string kind;
    if (!m.text(L"kind", kind, false, error) || !m.text(L"value", line.value, false, error) ||
        !m.text(L"reason", line.reason, false, error) ||
        !m.text(L"since", line.submitted, false, error))
        return false;
    std::string canonical, reason;
    if (kind == "name") {
        line.ban_kind = Ban::Kind::name;
        // A name ban must be non-empty, a valid name and already equal to its name_ban_value form,
        // so an import cannot add a form that export never writes.
        if (line.value.empty() || !check_name(line.value, reason) ||
            line.value != name_ban_value(line.value))
            return error = "\"value\" is not a banned name in lower case", false;
        return true;
    }
    line.ban_kind = Ban::Kind::address;
    if (kind != "address")
        return error = "\"kind\" is neither name nor address", false;
    // The value must read as an address ban and come back from read_address_ban unchanged, that
    // is, in the form export writes.
    if (!read_address_ban(line.value, canonical, reason) || canonical != line.value)
        return error = "\"value\" is not an address ban as export writes it", false;
    return true;
}

bool read_line(const std::string &text, Line &line, std::string &error) {
    // root owns the parsed tree for the whole call, so the Members built on it stay valid.
    std::unique_ptr<JSONValue> root(JSON::Parse(text.c_str()));
    if (!root || !root->IsObject())
        return error = "not a JSON object", false;
    Members m(root->AsObject());
    std::string type;
    if (!m.text(L"type", type, false, error))
        return false;
    if (type == "entry")
        return line.kind = Line::entry, read_entry(m, line, error);
    if (type == "ticket")
        return line.kind = Line::ticket, read_ticket(m, line, error);
    if (type == "ban")
        return line.kind = Line::ban, read_ban_line(m, line, error);
    return error = "unknown \"type\"", false;
}

// The lines of an export, read and checked one at a time, so that an
// import never holds the whole file.
class ExportReader {
  public:
    // Opens the file and checks its first line. False with the reason.
    bool open(const std::string &path, std::string &error) {
        path_ = path;
        in_.open(path, std::ios::binary);
        if (!in_)
            return error = path + ": " + std::strerror(errno), false;
        std::string first;
        if (!std::getline(in_, first))
            return error = path + ": empty, not an export", false;
        number_ = 1;
        if (first != header_line)
            return error = where() + "not an export of glorbix-server admin export", false;
        return true;
    }

    // The next line: true with it, false at the end (`error` empty) or with
    // "FILE:LINE: what is wrong".
    bool next(Line &line, std::string &error) {
        // Cleared so the caller can tell the end of the file (false, empty error) from a bad line
        // (false, with a message).
        error.clear();
        std::string text;
        if (!std::getline(in_, text))
            return false;
        ++number_;
        if (text.size() > longest_line)
            return error =
                       where() + "a line longer than " + std::to_string(longest_line) + " bytes",
                   false;
        // A zero byte is refused before parsing, since JSON::Parse receives c_str() and would see
        // the text cut short at it.
        if (text.find('\0') != std::string::npos)
            return error = where() + "a zero byte", false;
        if (!read_line(text, line, error))
            return error = where() + error, false;
        return true;
    }

    // "FILE:LINE: " of the line read last.
    std::string where() const { return path_ + ":" + std::to_string(number_) + ": "; }
    int lines() const { return number_; }

  private:
    std::string path_;
    std::ifstream in_;
    int number_ = 0;
};

Value or_null(const std::string &text) {
    return text.empty() ? Value() : Value(text);
}

// An entry: stored unless the same one is (same submission id, or for an
// entry without one the same public id). admin_done, or the refusal.
int import_entry(AdminDatabase &database, const Line &line, const std::string &where,
                 const AdminOutput &output, int &stored, std::string &error) {
    Rows found;
    // The column name comes from these two fixed texts, never from the file; the value goes in as
    // $1.
    const std::string key = line.submission.empty() ? "public_id" : "submission_id";
    if (!database.run("SELECT name, score, round, public_id FROM scores WHERE " + key + " = $1",
                      {line.submission.empty() ? line.id : line.submission}, found, error))
        return output.fail(error);
    if (!found.empty()) {
        // An entry already stored with the same name, score, round and public id counts as done
        // but is not counted, so a second import of one export adds no entries. score is compared
        // in std::to_string's form, such as "1500".
        if (found[0][0].value_or("") == line.name && found[0][1] == std::to_string(line.score) &&
            found[0][2].value_or("") == line.round && found[0][3] == line.id)
            return admin_done;
        // Any difference is a refusal, which ends the loop in import_entries and rolls the whole
        // import back.
        return output.refuse(where + "entry " + line.id +
                             " is stored with another name, score, round or id");
    }
    // Unverified entries store NULL seed and rules rather than the Line's zeros.
    const bool verified = !line.round.empty();
    // time_value(5) is the dialect's expression that turns the text in $5 into the stored time;
    // hidden goes in as "1" or "0".
    if (!database.run("INSERT INTO scores (public_id, submission_id, name, score, submitted_at,"
                      " hidden, address, round, seed, rules, log) VALUES ($1, $2, $3, $4, " +
                          database.time_value(5) + ", $6, $7, $8, $9, $10, $11)",
                      {line.id, or_null(line.submission), line.name, std::to_string(line.score),
                       line.submitted, std::string(line.hidden ? "1" : "0"), or_null(line.address),
                       or_null(line.round), verified ? Value(std::to_string(line.seed)) : Value(),
                       verified ? Value(std::to_string(line.rules)) : Value(), or_null(line.log)},
                      error))
        return output.refuse(where + "entry " + line.id + " cannot be stored: " + error);
    ++stored;
    return admin_done;
}

int import_ticket(AdminDatabase &database, const Line &line, const AdminOutput &output,
                  std::string &error) {
    Rows found;
    // A ticket whose round is already stored is skipped without comparing its fields, and tickets
    // are never counted.
    if (!database.run("SELECT 1 FROM tickets WHERE round = $1", {line.round}, found, error))
        return output.fail(error);
    if (found.empty() &&
        !database.run("INSERT INTO tickets (round, seed, rules, issued_at) VALUES ($1, $2, $3, $4)",
                      {line.round, std::to_string(line.seed), std::to_string(line.rules),
                       std::to_string(line.issued)},
                      error))
        return output.fail(error);
    return admin_done;
}

int import_ban(AdminDatabase &database, const Line &line, const AdminOutput &output, int &added,
               std::string &error) {
    const std::string kind = line.ban_kind == Ban::Kind::name ? "name" : "address";
    Rows found;
    if (!database.run("SELECT 1 FROM bans WHERE kind = $1 AND value = $2", {kind, line.value},
                      found, error))
        return output.fail(error);
    // A ban that is already there keeps its own reason and time; `added` counts only new ones.
    if (!found.empty())
        return admin_done;
    if (!database.run("INSERT INTO bans (kind, value, reason, created_at) VALUES ($1, $2, $3, $4)",
                      {kind, line.value, line.reason, line.submitted}, error))
        return output.fail(error);
    ++added;
    return admin_done;
}

} // namespace

int export_entries(AdminDatabase &database, const AdminRequest &request,
                   const AdminOutput &output) {
    // "-" writes straight to standard output, with no temporary file and no fsync; a failed flush
    // there is a failure (1).
    const std::string &path = request.words[0];
    if (path != "-")
        return export_file(database, path, output);
    std::string error;
    if (!export_lines(database, output.out, error))
        return output.fail(error);
    return std::fflush(output.out) == 0 ? admin_done : output.fail(std::strerror(errno));
}

int import_entries(AdminDatabase &database, const AdminRequest &request,
                   const AdminOutput &output) {
    const std::string &path = request.words[0];
    ExportReader reader;
    std::string error;
    // The header is checked before a transaction starts, so a file that is not an export is
    // refused with the database untouched.
    if (!reader.open(path, error))
        return output.refuse(error);
    if (!database.begin(error))
        return output.fail(error);
    // One transaction: a line refused halfway undoes the lines before it.
    int stored = 0, bans = 0, status = admin_done;
    // Stops at the end of the file or at the first line whose step does not return admin_done.
    while (status == admin_done) {
        Line line; // nothing of the line before
        if (!reader.next(line, error)) {
            if (!error.empty())
                status = output.refuse(error);
            break;
        }
        status = line.kind == Line::entry
                     ? import_entry(database, line, reader.where(), output, stored, error)
                 : line.kind == Line::ticket ? import_ticket(database, line, output, error)
                                             : import_ban(database, line, output, bans, error);
    }
    // The audit row joins the same transaction, so it commits or rolls back together with the
    // lines; its target is the escaped path.
    if (status == admin_done &&
        !audit(database, "import", escaped(path),
               std::to_string(stored) + " entries and " + std::to_string(bans) + " bans added",
               error))
        status = output.fail(error);
    if (status == admin_done && !database.commit(error))
        status = output.fail(error);
    if (status != admin_done) {
        database.roll_back();
        return status;
    }
    // Printed only after the commit. Tickets are in the line count but not in the other two
    // counts.
    std::fprintf(output.out, "imported %d entries and %d bans from %s (%d lines)\n", stored, bans,
                 escaped(path).c_str(), reader.lines());
    return admin_done;
}

} // namespace scoreserver

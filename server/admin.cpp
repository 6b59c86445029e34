/*
 * Turns the words after "admin" into an AdminRequest, checks them against the options, switches
 * and word counts each command allows, opens the database and hands the request to one command.
 * Input errors end through AdminOutput::refuse with status 2 before the database is opened, and
 * database errors end through fail with status 1. list streams the whole board to rank it, table
 * prints a query's rows, and backup leaves the copy to the store, which may refuse it.
 */
#include "admin.h"

#include "admin_commands.h"
#include "admin_text.h"
#include "bans.h"

namespace scoreserver {

namespace {

// Printed to standard output by run_admin when --help or -h appears anywhere among the arguments.
const char *const admin_usage =
    "Usage: glorbix-server admin [--db FILE|URI] COMMAND ...\n"
    "Looks after the board in the database (default scores.db), also while\n"
    "servers run on it.\n"
    "\n"
    "  list [--top N] [--name TEXT] [--hidden] [--unverified]\n"
    "                        entries best first (default the first 100): rank on the\n"
    "                        board, public id, name, score, verified, submitted,\n"
    "                        address (while kept), shown or hidden\n"
    "  hide ID --reason TEXT   take an entry off the board (it is kept)\n"
    "  unhide ID [--reason TEXT]\n"
    "  ban name TEXT --reason TEXT [--hide-entries]\n"
    "  ban address ADDR[/24|/64] --reason TEXT [--hide-entries]\n"
    "                        refuse submissions and round tickets (403); --hide-entries\n"
    "                        hides the entries the ban covers too\n"
    "  unban name TEXT | unban address ADDR[/24|/64] [--reason TEXT]\n"
    "  bans                  the bans\n"
    "  audit                 every action above, with its time, user and reason\n"
    "  export FILE           every entry, ticket and ban as JSON lines (- for\n"
    "                        standard output)\n"
    "  import FILE           what export wrote; entries stored before (same\n"
    "                        submission id) are left as they are\n"
    "  backup FILE           a copy of a SQLite database (PostgreSQL: pg_dump)\n"
    "\n"
    "Exit status: 0 done, 2 refused input (nothing changed), 1 the database failed.\n";

// Options that take a value, and switches, as each command allows them.
struct CommandShape {
    std::size_t words_min, words_max;
    std::set<std::string> options, switches;
};

const std::map<std::string, CommandShape> &shapes() {
    // Built once, on the first call. Its keys are the only commands read_request accepts, so
    // run_admin's dispatch never sees another.
    static const std::map<std::string, CommandShape> known = {
        {"list", {0, 0, {"--top", "--name"}, {"--hidden", "--unverified"}}},
        {"hide", {1, 1, {"--reason"}, {}}},
        {"unhide", {1, 1, {"--reason"}, {}}},
        {"ban", {2, 2, {"--reason"}, {"--hide-entries"}}},
        {"unban", {2, 2, {"--reason"}, {}}},
        {"bans", {0, 0, {}, {}}},
        {"audit", {0, 0, {}, {}}},
        {"export", {1, 1, {}, {}}},
        {"import", {1, 1, {}, {}}},
        {"backup", {1, 1, {}, {}}},
    };
    return known;
}

// False with `error` for what the command does not take.
bool read_request(int argc, const char *const *args, AdminRequest &request, std::string &error) {
    // These four take the next argument as their value, whatever it looks like: `--reason
    // --hidden` makes "--hidden" the reason. Any other argument starting with "--" is a switch.
    static const std::set<std::string> valued = {"--db", "--top", "--name", "--reason"};
    for (int i = 0; i < argc; ++i) {
        std::string arg = args[i];
        // Arguments not starting with "--", and a bare "--", are words: the first is the command
        // and the rest are its words, so `ban name bob` gives command "ban" and words {"name",
        // "bob"}.
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            (request.command.empty() ? request.command : request.words.emplace_back()) = arg;
            continue;
        }
        if (valued.count(arg)) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            if (request.options.count(arg)) {
                error = arg + " given twice";
                return false;
            }
            request.options[arg] = args[++i];
        } else {
            // A repeated switch, unlike a repeated option, is kept once without complaint, since
            // switches form a set.
            request.switches.insert(arg);
        }
    }
    // --db applies to every command, so it leaves the options before the shape check, which would
    // otherwise refuse it because no command lists it.
    if (request.options.count("--db")) {
        request.database = request.options["--db"];
        request.options.erase("--db");
    }
    auto shape = shapes().find(request.command);
    if (shape == shapes().end()) {
        error = request.command.empty() ? "no command given (see glorbix-server admin --help)"
                                        : "unknown command '" + escaped(request.command) +
                                              "' (see glorbix-server admin --help)";
        return false;
    }
    for (const auto &option : request.options)
        if (!shape->second.options.count(option.first)) {
            error = request.command + " takes no " + option.first;
            return false;
        }
    for (const std::string &flag : request.switches)
        if (!shape->second.switches.count(flag)) {
            // Flags are escaped here but options are not: an option name that reaches this point
            // is one of the four fixed valued names.
            error = request.command + " takes no " + escaped(flag);
            return false;
        }
    if (request.words.size() < shape->second.words_min ||
        request.words.size() > shape->second.words_max) {
        error = "wrong number of arguments for " + request.command +
                " (see glorbix-server admin --help)";
        return false;
    }
    return true;
}

int list(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output) {
    int top = 100;
    if (request.options.count("--top")) {
        const std::string &text = request.options.at("--top");
        // At most nine digits keeps stoi within int range (999999999 fits), so it cannot throw.
        // "0" is refused, and leading zeros such as "007" read as 7.
        if (text.empty() || text.size() > 9 ||
            text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) < 1)
            return output.refuse("--top needs a number from 1 to 999999999");
        top = std::stoi(text);
    }
    std::string wanted_name;
    if (request.options.count("--name"))
        wanted_name = name_ban_value(request.options.at("--name"));
    const bool hidden_only = request.switches.count("--hidden") > 0;
    const bool unverified_only = request.switches.count("--unverified") > 0;

    // Row by row: the whole board is ranked, only what is asked for printed.
    std::fprintf(output.out, "RANK\tID\tNAME\tSCORE\tVERIFIED\tSUBMITTED\tADDRESS\tSTATE\n");
    // rank counts every shown row that is read, printed or not, so a filtered list keeps board
    // ranks; printed caps the output at top.
    int rank = 0, printed = 0;
    auto print = [&](const std::vector<Value> &row) {
        // The hidden column as text: NULL or "0" is shown, anything else is hidden. Hidden rows
        // take no rank, so shown A, hidden H and shown B print ranks 1, - and 2.
        const bool hidden = row[6].value_or("0") != "0";
        if (!hidden)
            ++rank;
        const std::string name = row[1].value_or("");
        // Past top, rows are still read but skipped. A non-null round (row[3]) counts as verified,
        // and --unverified leaves such rows out. top counts only the rows that pass the filters.
        if (printed == top || (hidden_only && !hidden) || (unverified_only && row[3]) ||
            (!wanted_name.empty() && name_ban_value(name).find(wanted_name) == std::string::npos))
            return;
        ++printed;
        std::fprintf(output.out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n",
                     hidden ? "-" : std::to_string(rank).c_str(),
                     escaped(row[0].value_or("")).c_str(), escaped(name).c_str(),
                     row[2].value_or("").c_str(), row[3] ? "yes" : "no",
                     escaped(row[4].value_or("")).c_str(), escaped(row[5].value_or("-")).c_str(),
                     hidden ? "hidden" : "shown");
    };
    std::string error;
    // Best score first, with ties broken in the store's own order, so these ranks follow the
    // board's.
    if (!database.each_row("SELECT public_id, name, score, round, " + database.time_text() +
                               ", address, hidden FROM scores ORDER BY score DESC, " +
                               database.tie_order(),
                           {}, print, error))
        return output.fail(error);
    return admin_done;
}

// Rows of a query, each value escaped, tab-separated under `header`.
int table(AdminDatabase &database, const std::string &sql, const char *header,
          const AdminOutput &output) {
    // Unlike list, this gathers all rows before printing anything, so a failing query prints no
    // header.
    Rows rows;
    std::string error;
    if (!database.run(sql, {}, rows, error))
        return output.fail(error);
    std::fprintf(output.out, "%s\n", header);
    for (const auto &row : rows) {
        std::string line;
        for (const Value &value : row)
            line += (line.empty() ? "" : "\t") + escaped(value.value_or(""));
        std::fprintf(output.out, "%s\n", line.c_str());
    }
    return admin_done;
}

int backup(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output) {
    bool refused = false;
    std::string error;
    // refused marks a store that has no backup of its own, which ends as bad input (2) rather than
    // as a database failure (1).
    if (database.backup(request.words[0], refused, error)) {
        std::fprintf(output.out, "backed up to %s\n", escaped(request.words[0]).c_str());
        return admin_done;
    }
    return refused ? output.refuse(error) : output.fail(error);
}

} // namespace

int AdminOutput::refuse(const std::string &why) const {
    std::fprintf(err, "glorbix-server admin: %s\n", why.c_str());
    return admin_refused;
}

int AdminOutput::fail(const std::string &why) const {
    std::fprintf(err, "glorbix-server admin: %s\n", why.c_str());
    return admin_failed;
}

// The five values bind to $1..$5 in order; the time comes from utc_now_text and the user from
// os_user.
bool audit(AdminDatabase &database, const std::string &action, const std::string &target,
           const std::string &reason, std::string &error) {
    return database.run("INSERT INTO audit (at, os_user, action, target, reason)"
                        " VALUES ($1, $2, $3, $4, $5)",
                        {utc_now_text(), os_user(), action, target, reason}, error);
}

int run_admin(int argc, const char *const *args, std::FILE *out, std::FILE *err) {
    const AdminOutput output{out, err};
    // Scanned before any parsing, so --help wins even as an option's value or beside an unknown
    // command, and nothing is opened.
    for (int i = 0; i < argc; ++i)
        if (std::string(args[i]) == "--help" || std::string(args[i]) == "-h") {
            std::fputs(admin_usage, out);
            return admin_done;
        }
    AdminRequest request;
    std::string error;
    if (!read_request(argc, args, request, error))
        return output.refuse(error);
    std::unique_ptr<AdminDatabase> database;
    // Only import may create a missing SQLite file. A database that cannot be opened is a failure
    // (1), not a refusal.
    if (!open_admin_database(request.database, request.command == "import", database, error))
        return output.fail(error);
    const std::string &command = request.command;
    if (command == "list")
        return list(*database, request, output);
    if (command == "hide" || command == "unhide")
        return admin_set_hidden(*database, request, output);
    if (command == "ban")
        return admin_ban(*database, request, output);
    if (command == "unban")
        return admin_unban(*database, request, output);
    if (command == "bans")
        return table(*database,
                     "SELECT kind, value, created_at, reason FROM bans ORDER BY created_at, kind,"
                     " value",
                     "KIND\tVALUE\tSINCE\tREASON", output);
    if (command == "audit")
        return table(*database, "SELECT at, os_user, action, target, reason FROM audit ORDER BY id",
                     "TIME\tUSER\tACTION\tTARGET\tREASON", output);
    if (command == "export")
        return export_entries(*database, request, output);
    if (command == "import")
        return import_entries(*database, request, output);
    // read_request admits only the keys of shapes(), so the one command left here is backup.
    return backup(*database, request, output);
}

} // namespace scoreserver

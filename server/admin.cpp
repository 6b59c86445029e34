#include "admin.h"

#include <climits>
#include <functional>

#include "admin_commands.h"
#include "admin_text.h"
#include "bans.h"
#include "validation.h"

namespace scoreserver {

namespace {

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
    static const std::set<std::string> valued = {"--db", "--top", "--name", "--reason"};
    for (int i = 0; i < argc; ++i) {
        std::string arg = args[i];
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
            request.switches.insert(arg);
        }
    }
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

// A reason: required for hide and ban, one line of printable text.
bool read_reason(const AdminRequest &request, bool required, std::string &reason,
                 std::string &error) {
    auto given = request.options.find("--reason");
    reason = given == request.options.end() ? "" : given->second;
    if (required && reason.empty()) {
        error = request.command + " needs --reason TEXT";
        return false;
    }
    if (reason.size() > 500) {
        error = "the reason is longer than 500 bytes";
        return false;
    }
    for (unsigned char c : reason)
        if (c < 0x20 || c == 0x7f) {
            error = "the reason holds a control character";
            return false;
        }
    return true;
}

// A ban as the command line gives it: "name TEXT" or "address ADDR[/P]".
bool read_ban(const AdminRequest &request, Ban &ban, std::string &error) {
    const std::string &kind = request.words[0], &value = request.words[1];
    if (kind == "name") {
        std::string reason;
        if (value.empty() || !check_name(value, reason)) {
            error = "a banned name is 1 to 20 characters of codes 1 to 127";
            return false;
        }
        ban = {Ban::Kind::name, name_ban_value(value)};
        return true;
    }
    if (kind == "address") {
        ban.kind = Ban::Kind::address;
        return read_address_ban(value, ban.value, error);
    }
    error =
        request.command + " takes name TEXT or address ADDR[/PREFIX], not '" + escaped(kind) + "'";
    return false;
}

std::string kind_text(const Ban &ban) {
    return ban.kind == Ban::Kind::name ? "name" : "address";
}

std::string ban_target(const Ban &ban) {
    return kind_text(ban) + " " + ban.value;
}

// Runs `work` in one transaction that writes: committed when it returns
// admin_done, rolled back otherwise.
int in_transaction(AdminDatabase &database, const AdminOutput &output,
                   const std::function<int(std::string &error)> &work) {
    std::string error;
    if (!database.begin(error))
        return output.fail(error);
    int status = work(error);
    if (status == admin_done && !database.commit(error))
        status = output.fail(error);
    if (status != admin_done)
        database.roll_back();
    return status;
}

int list(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output) {
    int top = 100;
    if (request.options.count("--top")) {
        const std::string &text = request.options.at("--top");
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

    Rows rows;
    std::string error;
    if (!database.run("SELECT public_id, name, score, round, " + database.time_text() +
                          ", address, hidden FROM scores ORDER BY score DESC, " +
                          database.tie_order(),
                      {}, rows, error))
        return output.fail(error);
    std::fprintf(output.out, "RANK\tID\tNAME\tSCORE\tVERIFIED\tSUBMITTED\tADDRESS\tSTATE\n");
    int rank = 0, printed = 0;
    for (const auto &row : rows) {
        const bool hidden = row[6].value_or("0") != "0";
        if (!hidden)
            ++rank;
        const std::string name = row[1].value_or("");
        if ((hidden_only && !hidden) || (unverified_only && row[3]) ||
            (!wanted_name.empty() && name_ban_value(name).find(wanted_name) == std::string::npos))
            continue;
        if (printed++ == top)
            break;
        std::fprintf(output.out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n",
                     hidden ? "-" : std::to_string(rank).c_str(),
                     escaped(row[0].value_or("")).c_str(), escaped(name).c_str(),
                     row[2].value_or("").c_str(), row[3] ? "yes" : "no",
                     escaped(row[4].value_or("")).c_str(), escaped(row[5].value_or("-")).c_str(),
                     hidden ? "hidden" : "shown");
    }
    return admin_done;
}

int set_hidden(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output) {
    const bool hide = request.command == "hide";
    const std::string &id = request.words[0];
    std::string reason, error;
    if (!check_public_id(id))
        return output.refuse("not an entry id (16 lowercase hexadecimal digits): '" + escaped(id) +
                             "'");
    if (!read_reason(request, hide, reason, error))
        return output.refuse(error);
    std::string said;
    int status = in_transaction(database, output, [&](std::string &error) {
        Rows rows;
        if (!database.run("SELECT name, score, hidden FROM scores WHERE public_id = $1", {id}, rows,
                          error))
            return output.fail(error);
        if (rows.empty())
            return output.refuse("no entry with id " + id);
        const std::string what = escaped(rows[0][0].value_or("")) + ", " + rows[0][1].value_or("");
        if ((rows[0][2].value_or("0") != "0") == hide) {
            said = "entry " + id + " (" + what + ") is already " + (hide ? "hidden" : "shown");
            return admin_done;
        }
        if (!database.run("UPDATE scores SET hidden = $1 WHERE public_id = $2",
                          {std::string(hide ? "1" : "0"), id}, error) ||
            !audit(database, request.command, "entry " + id, reason, error))
            return output.fail(error);
        said = std::string(hide ? "hid" : "showed") + " entry " + id + " (" + what + ")";
        return admin_done;
    });
    if (status == admin_done)
        std::fprintf(output.out, "%s\n", said.c_str());
    return status;
}

// Hides the shown entries a new ban covers; each hiding is audited.
bool hide_entries_of(AdminDatabase &database, const Ban &ban, const std::string &reason,
                     int &hidden, std::string &error) {
    Rows rows;
    bool read = ban.kind == Ban::Kind::name
                    ? database.run("SELECT public_id, name, address FROM scores"
                                   " WHERE hidden = 0 AND lower(name) = $1",
                                   {ban.value}, rows, error)
                    : database.run("SELECT public_id, name, address FROM scores"
                                   " WHERE hidden = 0 AND address IS NOT NULL",
                                   {}, rows, error);
    if (!read)
        return false;
    const BanList covered({ban});
    for (const auto &row : rows) {
        boost::system::error_code bad;
        auto address = boost::asio::ip::make_address(row[2].value_or(""), bad);
        if (ban.kind == Ban::Kind::address && (bad || !covered.bans_address(address)))
            continue;
        if (!database.run("UPDATE scores SET hidden = 1 WHERE public_id = $1", {*row[0]}, error) ||
            !audit(database, "hide", "entry " + *row[0],
                   "with the ban of " + ban_target(ban) + ": " + reason, error))
            return false;
        ++hidden;
    }
    return true;
}

int ban(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output) {
    Ban ban;
    std::string reason, error;
    if (!read_ban(request, ban, error) || !read_reason(request, true, reason, error))
        return output.refuse(error);
    bool existed = false;
    int hidden = 0;
    int status = in_transaction(database, output, [&](std::string &error) {
        Rows rows;
        if (!database.run("SELECT 1 FROM bans WHERE kind = $1 AND value = $2",
                          {kind_text(ban), ban.value}, rows, error))
            return output.fail(error);
        existed = !rows.empty();
        if (!existed &&
            (!database.run("INSERT INTO bans (kind, value, reason, created_at)"
                           " VALUES ($1, $2, $3, $4)",
                           {kind_text(ban), ban.value, reason, utc_now_text()}, error) ||
             !audit(database, "ban", ban_target(ban), reason, error)))
            return output.fail(error);
        if (request.switches.count("--hide-entries") &&
            !hide_entries_of(database, ban, reason, hidden, error))
            return output.fail(error);
        return admin_done;
    });
    if (status != admin_done)
        return status;
    std::fprintf(output.out, "%s %s", existed ? "already banned:" : "banned",
                 escaped(ban_target(ban)).c_str());
    if (request.switches.count("--hide-entries"))
        std::fprintf(output.out, "; hid %d entr%s", hidden, hidden == 1 ? "y" : "ies");
    std::fprintf(output.out, "\n");
    return admin_done;
}

int unban(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output) {
    Ban ban;
    std::string reason, error;
    if (!read_ban(request, ban, error) || !read_reason(request, false, reason, error))
        return output.refuse(error);
    int status = in_transaction(database, output, [&](std::string &error) {
        Rows rows;
        if (!database.run("SELECT 1 FROM bans WHERE kind = $1 AND value = $2",
                          {kind_text(ban), ban.value}, rows, error))
            return output.fail(error);
        if (rows.empty())
            return output.refuse("no ban of " + escaped(ban_target(ban)));
        if (!database.run("DELETE FROM bans WHERE kind = $1 AND value = $2",
                          {kind_text(ban), ban.value}, error) ||
            !audit(database, "unban", ban_target(ban), reason, error))
            return output.fail(error);
        return admin_done;
    });
    if (status == admin_done)
        std::fprintf(output.out, "unbanned %s\n", escaped(ban_target(ban)).c_str());
    return status;
}

// Rows of a query, each value escaped, tab-separated under `header`.
int table(AdminDatabase &database, const std::string &sql, const char *header,
          const AdminOutput &output) {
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

bool audit(AdminDatabase &database, const std::string &action, const std::string &target,
           const std::string &reason, std::string &error) {
    return database.run("INSERT INTO audit (at, os_user, action, target, reason)"
                        " VALUES ($1, $2, $3, $4, $5)",
                        {utc_now_text(), os_user(), action, target, reason}, error);
}

int run_admin(int argc, const char *const *args, std::FILE *out, std::FILE *err) {
    const AdminOutput output{out, err};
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
    if (!open_admin_database(request.database, request.command == "import", database, error))
        return output.fail(error);
    const std::string &command = request.command;
    if (command == "list")
        return list(*database, request, output);
    if (command == "hide" || command == "unhide")
        return set_hidden(*database, request, output);
    if (command == "ban")
        return ban(*database, request, output);
    if (command == "unban")
        return unban(*database, request, output);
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
    return backup(*database, request, output);
}

} // namespace scoreserver

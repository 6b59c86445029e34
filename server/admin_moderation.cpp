// The commands of `glorbix-server admin` that change the board: hide and
// unhide an entry, ban and unban a name or an address. Each is one
// transaction with its line in the audit log.
#include <functional>

#include "admin_commands.h"
#include "admin_text.h"
#include "bans.h"
#include "validation.h"

namespace scoreserver {

namespace {

// A reason: required for hide and ban, one line of printable text.
bool read_reason(const AdminRequest &request, bool required, std::string &reason,
                 std::string &error) {
    // A missing --reason and an empty one are treated alike, so hide --reason '' is refused.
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
    // Bytes below 0x20 (tab and newline included) and DEL are refused, which keeps the audit line
    // on one line. Bytes of 0x80 and above pass, so UTF-8 text is allowed.
    for (unsigned char c : reason)
        if (c < 0x20 || c == 0x7f) {
            error = "the reason holds a control character";
            return false;
        }
    return true;
}

// A ban as the command line gives it: "name TEXT" or "address ADDR[/P]".
bool read_ban(const AdminRequest &request, Ban &ban, std::string &error) {
    // Both words are indexed without a count check, so the caller must already have supplied two.
    const std::string &kind = request.words[0], &value = request.words[1];
    if (kind == "name") {
        std::string reason;
        // An empty name is refused before check_name sees it. check_name's own message is dropped
        // in favour of this fixed one.
        if (value.empty() || !check_name(value, reason)) {
            error = "a banned name is 1 to 20 characters of codes 1 to 127";
            return false;
        }
        // The stored value is what hide_entries_of compares against lower(name).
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
    // If begin fails, work never runs and nothing is rolled back. A refusal or failure from work,
    // or a failed commit, ends in roll_back.
    if (!database.begin(error))
        return output.fail(error);
    int status = work(error);
    if (status == admin_done && !database.commit(error))
        status = output.fail(error);
    if (status != admin_done)
        database.roll_back();
    return status;
}

// Hides the shown entries a new ban covers; each hiding is audited.
bool hide_entries_of(AdminDatabase &database, const Ban &ban, const std::string &reason,
                     int &hidden, std::string &error) {
    Rows rows;
    // Name bans are matched by the database. Address bans read every shown entry with an address
    // and are filtered below, because BanList performs the prefix test.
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
        // A null or unparsable stored address sets bad, and such rows are skipped for address
        // bans. Name bans ignore the address.
        auto address = boost::asio::ip::make_address(row[2].value_or(""), bad);
        if (ban.kind == Ban::Kind::address && (bad || !covered.bans_address(address)))
            continue;
        // Each hidden entry gets its own audit line that names the ban. One ban can therefore
        // write many lines, all in the same transaction.
        if (!database.run("UPDATE scores SET hidden = 1 WHERE public_id = $1", {*row[0]}, error) ||
            !audit(database, "hide", "entry " + *row[0],
                   "with the ban of " + ban_target(ban) + ": " + reason, error))
            return false;
        ++hidden;
    }
    return true;
}

} // namespace

int admin_set_hidden(AdminDatabase &database, const AdminRequest &request,
                     const AdminOutput &output) {
    // One function serves hide and the unhide command; the command name picks the direction, and a
    // reason is required only for hide.
    const bool hide = request.command == "hide";
    const std::string &id = request.words[0];
    std::string reason, error;
    // The id and the reason are checked before any transaction starts, so bad input never reaches
    // the database.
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
        // Any hidden value other than "0" counts as hidden, and null counts as shown. When the
        // entry is already in the wanted state, the function reports that and returns admin_done
        // without an update or an audit line.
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
    // The message is printed only after the commit, so it never describes a change that was rolled
    // back.
    if (status == admin_done)
        std::fprintf(output.out, "%s\n", said.c_str());
    return status;
}

int admin_ban(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output) {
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
        // An identical existing ban is neither inserted nor audited again. --hide-entries still
        // runs, though, so a repeat with the switch hides entries that were shown since.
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

int admin_unban(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output) {
    Ban ban;
    std::string reason, error;
    // For unban the reason is optional, but if given it must still pass the length and
    // control-character checks.
    if (!read_ban(request, ban, error) || !read_reason(request, false, reason, error))
        return output.refuse(error);
    int status = in_transaction(database, output, [&](std::string &error) {
        Rows rows;
        if (!database.run("SELECT 1 FROM bans WHERE kind = $1 AND value = $2",
                          {kind_text(ban), ban.value}, rows, error))
            return output.fail(error);
        // A missing ban is refused inside the transaction, which is then rolled back with nothing
        // written.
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

} // namespace scoreserver

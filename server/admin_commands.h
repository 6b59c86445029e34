// The pieces the admin commands share: what was asked, and how a command
// ends.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin_database.h"

namespace scoreserver {

struct AdminRequest {
    std::string database = "scores.db";
    std::string command;
    std::vector<std::string> words;             // after the command
    std::map<std::string, std::string> options; // --top, --name, --reason
    std::set<std::string> switches;             // --hidden, --unverified, --hide-entries
};

// Exit statuses.
constexpr int admin_done = 0;
constexpr int admin_failed = 1;  // the database failed
constexpr int admin_refused = 2; // bad input

// The way a command ends with a line on standard error.
struct AdminOutput {
    std::FILE *out;
    std::FILE *err;
    int refuse(const std::string &why) const; // admin_refused
    int fail(const std::string &why) const;   // admin_failed
};

// Appends an action to the audit log, in the transaction under way.
bool audit(AdminDatabase &database, const std::string &action, const std::string &target,
           const std::string &reason, std::string &error);

// hide and unhide; ban; unban.
int admin_set_hidden(AdminDatabase &database, const AdminRequest &request,
                     const AdminOutput &output);
int admin_ban(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output);
int admin_unban(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output);

int export_entries(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output);
int import_entries(AdminDatabase &database, const AdminRequest &request, const AdminOutput &output);

} // namespace scoreserver

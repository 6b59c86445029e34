#include "outbox.h"

#include <algorithm>
#include <cstdio>

#include "outbox_file.h"
#include "outbox_format.h"
#include "private_folder.h"

std::string outbox_path;

namespace {

// Submissions the outbox file could not take yet (its folder was not the
// player's alone, its lock stayed held, the disk refused them), oldest first.
// They go to the file on the next occasion on which it can be used, and are
// sent meanwhile like the entries of the file.
std::vector<OutboxEntry> in_memory;
// The outbox they are meant for: when outbox_path names another (only tests
// change it), they are not carried over.
std::string in_memory_for;

void forget_memory_of_another_outbox() {
    if (in_memory_for != outbox_path)
        in_memory.clear();
    in_memory_for = outbox_path;
}

bool holds(const std::vector<OutboxEntry> &entries, const std::string &form) {
    return std::any_of(entries.begin(), entries.end(),
                       [&form](const OutboxEntry &entry) { return entry.form == form; });
}

bool same_forms(const std::vector<OutboxEntry> &one, const std::vector<OutboxEntry> &other) {
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const OutboxEntry &a, const OutboxEntry &b) { return a.form == b.form; });
}

void drop_oldest_beyond_limit(std::vector<OutboxEntry> &entries) {
    while (entries.size() > max_outbox_entries) {
        std::fprintf(stderr,
                     "glorbix: the outbox holds %zu unsent scores; the oldest, %d points, is "
                     "dropped\n",
                     max_outbox_entries, entries.front().score);
        entries.erase(entries.begin());
    }
}

void remove_forms(std::vector<OutboxEntry> &entries, const std::vector<std::string> &forms) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&forms](const OutboxEntry &entry) {
                                     return std::find(forms.begin(), forms.end(), entry.form) !=
                                            forms.end();
                                 }),
                  entries.end());
}

// One occasion on the file: its entries, with what waits in memory added and
// without `settled`, written back when that changed them. `entries` gets the
// result, or what waits in memory alone when the file could not be used.
// Memory is emptied once the file holds what it held; false when it does not.
bool update_file(std::vector<OutboxEntry> &entries, const std::vector<std::string> &settled) {
    entries = in_memory;
    OutboxOccasion occasion(!in_memory.empty());
    std::vector<OutboxEntry> on_file;
    if (!occasion.usable() || !occasion.load(on_file))
        return false;
    std::vector<OutboxEntry> updated = on_file;
    for (const OutboxEntry &entry : in_memory)
        if (!holds(updated, entry.form))
            updated.push_back(entry);
    remove_forms(updated, settled);
    drop_oldest_beyond_limit(updated);
    entries = updated;
    if (!same_forms(updated, on_file) && !occasion.save(updated))
        return false;
    in_memory.clear();
    return true;
}

} // namespace

void configure_outbox_from_environment() {
    const std::string folder = game_data_folder_from_environment();
    if (!folder.empty())
        outbox_path = folder + "/outbox";
    else
        std::fprintf(stderr, "glorbix: neither XDG_DATA_HOME nor HOME names an absolute folder; "
                             "scores that do not reach the server are not kept\n");
}

bool keep_in_outbox(const std::string &form) {
    forget_memory_of_another_outbox();
    OutboxEntry entry;
    if (outbox_path.empty() || !read_outbox_entry(form, entry))
        return false;
    in_memory.push_back(entry);
    drop_oldest_beyond_limit(in_memory);
    std::vector<OutboxEntry> ignored;
    return update_file(ignored, {});
}

std::vector<OutboxEntry> outbox_entries(std::size_t count) {
    forget_memory_of_another_outbox();
    std::vector<OutboxEntry> entries;
    if (!outbox_file_exists() && in_memory.empty())
        return entries;
    update_file(entries, {});
    if (entries.size() > count)
        entries.resize(count);
    return entries;
}

void remove_from_outbox(const std::vector<std::string> &forms) {
    forget_memory_of_another_outbox();
    // What waited in memory is not in the file: the file is left alone when
    // only such entries were settled.
    std::vector<std::string> on_file;
    for (const std::string &form : forms)
        if (!holds(in_memory, form))
            on_file.push_back(form);
    remove_forms(in_memory, forms);
    if (on_file.empty() || !outbox_file_exists())
        return;
    std::vector<OutboxEntry> ignored;
    update_file(ignored, on_file);
}

/*
 * Runs the client probe as a child process and collects what it reported. run_probe makes a
 * temporary folder, points XDG_DATA_HOME at it unless the caller set one, and builds the argument
 * list and environment. It then spawns the probe with standard output and error sent to files in
 * that folder, and polls for its exit for up to 60 s. Afterwards it reads both files, pulls the
 * "probe:" lines out of the error text into ProbedExchange records, and deletes the folder.
 */
#include "probe_runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The test's environment with `settings` in place of any variable of the
// same name.
std::vector<std::string> environment_with(const std::map<std::string, std::string> &settings) {
    std::vector<std::string> environment;
    for (char **variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // The key is the text before the first '='; an entry without one is compared as a whole.
        if (!settings.count(entry.substr(0, entry.find('='))))
            environment.push_back(entry);
    }
    // Settings are appended after the inherited entries they displaced, so each name appears once.
    for (const auto &setting : settings)
        environment.push_back(setting.first + "=" + setting.second);
    return environment;
}

// The pointers point into `texts`, so the strings must outlive the returned vector and stay
// unmodified; the trailing null ends the list for exec.
std::vector<char *> pointers_to(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Reads "probe: NAME key=value ..." lines out of `err` and leaves the rest.
std::vector<ProbedExchange> take_probe_lines(std::string &err) {
    std::vector<ProbedExchange> exchanges;
    std::istringstream lines(err);
    std::string line, rest;
    while (std::getline(lines, line)) {
        if (line.compare(0, 7, "probe: ") != 0) {
            rest += line + "\n";
            continue;
        }
        std::istringstream fields(line.substr(7));
        ProbedExchange probed;
        // For "probe: new_round seconds=1.02 result=none", the exchange is "new_round", seconds is
        // 1.02, result is "none", and threads and grown_kb stay -1.
        fields >> probed.exchange;
        std::string field;
        while (fields >> field) {
            const std::string key = field.substr(0, field.find('='));
            // A field without '=' makes both key and value the whole field, so it matches no key
            // and is ignored; a non-numeric number value makes std::stod and its kin throw.
            const std::string value = field.substr(field.find('=') + 1);
            if (key == "seconds")
                probed.seconds = std::stod(value);
            else if (key == "threads")
                probed.threads = std::stoi(value);
            else if (key == "grown_kb")
                probed.grown_kb = std::stol(value);
            else if (key == "result")
                probed.result = value;
        }
        exchanges.push_back(probed);
    }
    err = rest;
    return exchanges;
}

} // namespace

ProbeRun run_probe(const std::vector<std::string> &exchanges,
                   const std::map<std::string, std::string> &settings,
                   const std::vector<std::string> &wrapper) {
    char folder_pattern[] = "/tmp/glorbix-probe-XXXXXX";
    // A failed mkdtemp returns an empty run with exit_status -1.
    if (!mkdtemp(folder_pattern))
        return {};
    const std::string folder = folder_pattern;
    std::map<std::string, std::string> with_data = settings;
    // emplace leaves a caller's XDG_DATA_HOME untouched.
    with_data.emplace("XDG_DATA_HOME", folder);
    std::vector<std::string> environment = environment_with(with_data);
    std::vector<std::string> arguments = wrapper;
    arguments.push_back(GLORBIX_CLIENT_PROBE);
    arguments.insert(arguments.end(), exchanges.begin(), exchanges.end());

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (folder + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (folder + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    ProbeRun run;
    // posix_spawn does not search PATH, so arguments[0] must be a path to the program.
    if (posix_spawn(&child, arguments[0].c_str(), &files, nullptr, pointers_to(arguments).data(),
                    pointers_to(environment).data()) == 0) {
        int status = 0;
        bool killed = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 10 ms; after the deadline the child is killed and reaped.
        while (!killed && waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A killed run keeps exit_status -1; a signal death maps to 128 plus the signal, e.g.
        // SIGABRT (6) gives 134.
        if (!killed)
            run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&files);
    run.out = read_file(folder + "/out");
    run.err = read_file(folder + "/err");
    run.exchanges = take_probe_lines(run.err);
    std::filesystem::remove_all(folder);
    return run;
}

// The server's settings and the reading of its command line.
#pragma once

#include <string>

namespace scoreserver {

struct Settings {
    std::string listen_address = "127.0.0.1";
    int port = 8357; // 0 picks any free port (the chosen one is logged)
    std::string database = "scores.db";
    int top = 10;                  // entries on the board
    int read_timeout_seconds = 2;  // for reading one request
    int write_timeout_seconds = 5; // for writing one response
    int threads = 16;              // connections served at the same time
};

enum class CommandLine { run, help, error };

// Reads the flags after argv[0] into `settings`. On CommandLine::error,
// `error` holds a one-line explanation.
CommandLine parse_command_line(int argc, const char *const *argv, Settings &settings,
                               std::string &error);

// The text printed by --help.
std::string usage_text();

} // namespace scoreserver

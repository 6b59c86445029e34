// The command line of glorbix-server.
#include <gtest/gtest.h>

#include <vector>

#include "settings.h"

using scoreserver::CommandLine;
using scoreserver::parse_command_line;
using scoreserver::Settings;

namespace {

CommandLine parse(std::vector<const char *> args, Settings &settings, std::string &error) {
    args.insert(args.begin(), "glorbix-server");
    return parse_command_line(static_cast<int>(args.size()), args.data(), settings, error);
}

TEST(CommandLine, DefaultsAndEveryFlagInBothSpellings) {
    Settings settings;
    std::string error;
    ASSERT_EQ(parse({}, settings, error), CommandLine::run);
    EXPECT_EQ(settings.listen_address, "127.0.0.1");
    EXPECT_EQ(settings.port, 8357);
    EXPECT_EQ(settings.top, 10);

    ASSERT_EQ(parse({"--listen", "0.0.0.0", "--port=9000", "--db", "/tmp/x.db", "--top=25",
                     "--read-timeout", "7", "--write-timeout=8", "--threads", "16"},
                    settings, error),
              CommandLine::run)
        << error;
    EXPECT_EQ(settings.listen_address, "0.0.0.0");
    EXPECT_EQ(settings.port, 9000);
    EXPECT_EQ(settings.database, "/tmp/x.db");
    EXPECT_EQ(settings.top, 25);
    EXPECT_EQ(settings.read_timeout_seconds, 7);
    EXPECT_EQ(settings.write_timeout_seconds, 8);
    EXPECT_EQ(settings.threads, 16);
}

TEST(CommandLine, HelpAndRefusals) {
    Settings settings;
    std::string error;
    EXPECT_EQ(parse({"--port", "1", "--help"}, settings, error), CommandLine::help);
    const std::vector<std::vector<const char *>> bad = {
        {"--port", "65536"}, {"--port", "-1"}, {"--port", "80x"},       {"--top", "0"}, {"--top"},
        {"--db", ""},        {"--verbose"},    {"--read-timeout", "0"}, {"extra"},
    };
    for (const auto &args : bad) {
        error.clear();
        EXPECT_EQ(parse(args, settings, error), CommandLine::error) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

} // namespace

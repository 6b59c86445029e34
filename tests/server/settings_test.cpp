// The command line of glorbix-server.
#include <gtest/gtest.h>

#include <vector>

#include "settings.h"

using scoreserver::CommandLine;
using scoreserver::parse_command_line;
using scoreserver::Settings;

namespace {

// Puts a program name in front of the flags, as argv[0] would hold one, so each test lists only
// the flags. The vector is taken by value, so the insert leaves the caller's list as it was.
CommandLine parse(std::vector<const char *> args, Settings &settings, std::string &error) {
    args.insert(args.begin(), "glorbix-server");
    return parse_command_line(static_cast<int>(args.size()), args.data(), settings, error);
}

// First the defaults with no flags at all; then every flag once, some as "--flag value" and some
// as "--flag=value", to show that both spellings are read.
TEST(CommandLine, DefaultsAndEveryFlagInBothSpellings) {
    Settings settings;
    std::string error;
    // With only the program name the parse asks to run, and every setting keeps its default.
    ASSERT_EQ(parse({}, settings, error), CommandLine::run);
    EXPECT_EQ(settings.listen_address, "127.0.0.1");
    EXPECT_EQ(settings.port, 8357);
    EXPECT_EQ(settings.top, 10);
    EXPECT_EQ(settings.request_timeout_seconds, 10);
    EXPECT_EQ(settings.idle_timeout_seconds, 5);
    EXPECT_EQ(settings.max_connections, 10000);
    EXPECT_EQ(settings.max_connections_per_address, 64);
    EXPECT_EQ(settings.submit_rate_per_minute, 30);
    EXPECT_EQ(settings.submit_burst, 10);
    EXPECT_EQ(settings.request_rate_per_minute, 600);
    EXPECT_TRUE(settings.tls_certificate.empty());
    EXPECT_TRUE(settings.log_file.empty());
    EXPECT_EQ(settings.keep_address_days, 30);

    // --trusted-proxy is given twice and both addresses are kept, in the order given.
    // --submit-rate 0 is taken here, while -1 is refused in the next test.
    ASSERT_EQ(parse({"--listen",
                     "0.0.0.0",
                     "--port=9000",
                     "--db",
                     "/tmp/x.db",
                     "--top=25",
                     "--io-threads",
                     "2",
                     "--db-workers=8",
                     "--request-timeout",
                     "7",
                     "--idle-timeout=3",
                     "--max-connections",
                     "500",
                     "--max-connections-per-address=20",
                     "--submit-rate",
                     "0",
                     "--submit-burst=4",
                     "--request-rate=120",
                     "--request-burst",
                     "30",
                     "--trusted-proxy",
                     "10.0.0.1",
                     "--trusted-proxy=::1",
                     "--tls-cert",
                     "cert.pem",
                     "--tls-key=key.pem",
                     "--log-file",
                     "/tmp/server.log",
                     "--keep-addresses=0",
                     "--name-denylist",
                     "words.txt",
                     "--admin-listen=[::1]:9100"},
                    settings, error),
              CommandLine::run)
        << error;
    EXPECT_EQ(settings.listen_address, "0.0.0.0");
    EXPECT_EQ(settings.port, 9000);
    EXPECT_EQ(settings.database, "/tmp/x.db");
    EXPECT_EQ(settings.top, 25);
    EXPECT_EQ(settings.io_threads, 2);
    EXPECT_EQ(settings.db_workers, 8);
    EXPECT_EQ(settings.request_timeout_seconds, 7);
    EXPECT_EQ(settings.idle_timeout_seconds, 3);
    EXPECT_EQ(settings.max_connections, 500);
    EXPECT_EQ(settings.max_connections_per_address, 20);
    EXPECT_EQ(settings.submit_rate_per_minute, 0);
    EXPECT_EQ(settings.submit_burst, 4);
    EXPECT_EQ(settings.request_rate_per_minute, 120);
    EXPECT_EQ(settings.request_burst, 30);
    EXPECT_EQ(settings.trusted_proxies, (std::vector<std::string>{"10.0.0.1", "::1"}));
    EXPECT_EQ(settings.tls_certificate, "cert.pem");
    EXPECT_EQ(settings.tls_key, "key.pem");
    EXPECT_EQ(settings.log_file, "/tmp/server.log");
    EXPECT_EQ(settings.keep_address_days, 0);
    EXPECT_EQ(settings.name_denylist, "words.txt");
    EXPECT_EQ(settings.admin_listen, "[::1]:9100");
    // The admin address is on loopback, so it needs no --admin-listen-any; that flag stays false
    // because it was not given.
    EXPECT_FALSE(settings.admin_listen_any);
}

// --help and --version win even after a valid flag, and each has an outcome of its own rather than
// run.
TEST(CommandLine, HelpAndRefusals) {
    Settings settings;
    std::string error;
    EXPECT_EQ(parse({"--port", "1", "--help"}, settings, error), CommandLine::help);
    EXPECT_EQ(parse({"--port", "1", "--version"}, settings, error), CommandLine::version);
    // Each of these lists is refused on its own: values out of range, zero where at least one is
    // needed, an empty path, a missing value, a host name or a range given as a proxy, a
    // certificate without its key, retired flags, and a stray argument.
    const std::vector<std::vector<const char *>> bad = {
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "80x"},
        {"--top", "0"},
        {"--top"},
        {"--db", ""},
        {"--verbose"},
        {"--request-timeout", "0"},
        {"--idle-timeout", "0"},
        {"--io-threads", "0"},
        {"--max-connections", "0"},
        {"--submit-rate", "-1"},
        {"--submit-burst", "0"},
        {"--trusted-proxy", "proxy.example"},
        {"--trusted-proxy", "10.0.0.0/8"},
        {"--keep-addresses", "3651"},
        {"--keep-addresses", "-1"},
        {"--tls-cert", "cert.pem"}, // without a key
        {"--name-denylist", ""},
        {"--admin-listen", "9100"},
        {"--admin-listen", "10.0.0.1:9100"}, // without --admin-listen-any
        {"--read-timeout", "2"},             // gone: --request-timeout says what it does
        {"--threads", "16"},                 // gone: --io-threads and --db-workers
        {"extra"},
    };
    for (const auto &args : bad) {
        // Each case starts from fresh defaults and an empty error. That way the check that the
        // error is not empty holds for this case's own message, not one left over from an earlier
        // case.
        error.clear();
        settings = Settings();
        // The case's first argument goes into the failure message so the refused list can be told
        // apart.
        EXPECT_EQ(parse(args, settings, error), CommandLine::error) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

} // namespace

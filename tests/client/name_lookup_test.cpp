// The lookup of the server's host name over DNS, in a probe that holds more
// than 1024 open files (beyond what select() can watch), run with a name
// server of its own on its own 127.0.0.1 (name_server_sandbox).
#include <gtest/gtest.h>

#include "probe_runner.h"

namespace {

struct LookupCase {
    const char *name_server; // the sandbox's mode
    std::string out;         // what get_scores printed
    std::string result;      // as the probe reports it (up to a space)
};

void PrintTo(const LookupCase &c, std::ostream *out) {
    *out << c.name_server;
}

class LookupWithManyFiles : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupWithManyFiles, EndsAsTheNameServerDecides) {
    const LookupCase &c = GetParam();
    const ProbeRun run = run_probe({"many_files", "get_scores"}, {{"GLORBIX_TIMEOUT", "1"}},
                                   {GLORBIX_NAME_SERVER_SANDBOX, c.name_server});
    if (run.exit_status == 77)
        GTEST_SKIP() << "no namespaces for a name server of our own: " << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_EQ(run.exchanges.size(), 2u) << run.err;
    if (run.exchanges[0].result == "short")
        GTEST_SKIP() << "this process may not open 1100 files";
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exchanges[1].result, c.result);
    // A silent name server is given up at the time limit, not after the
    // resolver's own 30 s.
    EXPECT_LT(run.exchanges[1].seconds, 15.0);
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    NameServers, LookupWithManyFiles,
    testing::Values(
        LookupCase{"answer", "", "1:Sandbox"},
        LookupCase{"silent", "Error 1000! Could not connect to the interwebs!\n", "1:Failed"},
        LookupCase{"none", "Error 1001! Could not connect to the interwebs!\n", "1:Failed"}));

} // namespace

// The request log's time figure.
#include <gtest/gtest.h>

#include "request_log.h"

namespace {

using scoreserver::request_line;
using scoreserver::start_request_clock;

std::string figures(const std::string &line) {
    auto path_end = line.find(" /");
    return path_end == std::string::npos ? line : line.substr(line.find(' ', path_end + 1) + 1);
}

TEST(RequestLog, TimesARequestOnlyFromItsOwnStart) {
    // A request refused before the server's handlers never started a clock.
    EXPECT_EQ(figures(request_line("GET", "/x", 414)), "414 - ms");

    start_request_clock();
    std::string timed = figures(request_line("GET", "/x", 200));
    EXPECT_EQ(timed.rfind("200 ", 0), 0u) << timed;
    EXPECT_NE(timed.find('.'), std::string::npos) << timed;
    EXPECT_EQ(timed.find('-'), std::string::npos) << timed;

    // The clock of the last request does not carry over to the next one.
    EXPECT_EQ(figures(request_line("POST", "/y", 400)), "400 - ms");
}

} // namespace

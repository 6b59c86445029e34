#include "board_periods.h"

#include <cstdio>
#include <ctime>

namespace scoreserver {

namespace {

constexpr long long day_ms = 24LL * 3600 * 1000;

// Whole units down, also before 1970.
long long floor_div(long long value, long long unit) {
    long long quotient = value / unit;
    return quotient * unit > value ? quotient - 1 : quotient;
}

} // namespace

bool period_named(std::string_view name, Period &period) {
    if (name == "all")
        period = Period::all;
    else if (name == "day")
        period = Period::day;
    else if (name == "week")
        period = Period::week;
    else
        return false;
    return true;
}

long long period_start_ms(Period period, std::chrono::system_clock::time_point now) {
    if (period == Period::all)
        return 0;
    long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    long long day = floor_div(ms, day_ms);
    if (period == Period::week)
        day -= (day % 7 + 7 + 3) % 7; // 1 January 1970 was a Thursday, 3 days after a Monday
    return day * day_ms;
}

std::string utc_timestamp(long long ms) {
    std::time_t seconds = static_cast<std::time_t>(floor_div(ms, 1000));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms - floor_div(ms, 1000) * 1000));
    return text;
}

} // namespace scoreserver

// The boards get_scores shows: every entry (all, the board the game shows),
// or those submitted in the current UTC day or ISO week (from Monday 00:00
// UTC). Each is a view over the same entries: nothing is deleted when a
// period ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace scoreserver {

enum class Period { all, day, week };
constexpr std::size_t period_count = 3;

inline std::size_t index_of(Period period) {
    return static_cast<std::size_t>(period);
}

// The period of a query's `period` value: "all", "day" or "week".
bool period_named(std::string_view name, Period &period);

// When the period holding `now` began, in milliseconds since 1970 (UTC);
// 0 for all.
long long period_start_ms(Period period, std::chrono::system_clock::time_point now);

// A time in milliseconds since 1970 as the stores compare it with an
// entry's submission time: "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC).
std::string utc_timestamp(long long ms);

} // namespace scoreserver

// The Date field every answer carries, made anew at most once a second on
// each thread and shared by the answers written meanwhile.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace scoreserver {

// "Sun, 06 Nov 1994 08:49:37 GMT" for `when`.
std::string http_date(std::time_t when);

// The whole field, "Date: <now>\r\n", for this second. The string stays
// valid as long as the pointer is held.
std::shared_ptr<const std::string> date_field();

// The value of a field made by date_field().
std::string_view date_value(const std::string &field);

} // namespace scoreserver

#include "http_date.h"

namespace scoreserver {

namespace {

constexpr std::string_view date_prefix = "Date: ";

} // namespace

std::string http_date(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[40];
    // strftime's day and month names follow the locale; the server never
    // sets one, so they are the C locale's English ones HTTP asks for.
    std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return std::string(text, length);
}

std::shared_ptr<const std::string> date_field() {
    thread_local std::time_t made_for = 0;
    thread_local std::shared_ptr<const std::string> field;
    std::time_t now = std::time(nullptr);
    if (!field || now != made_for) {
        field =
            std::make_shared<const std::string>(std::string(date_prefix) + http_date(now) + "\r\n");
        made_for = now;
    }
    return field;
}

std::string_view date_value(const std::string &field) {
    std::string_view value(field);
    value.remove_prefix(date_prefix.size());
    value.remove_suffix(2); // CRLF
    return value;
}

} // namespace scoreserver

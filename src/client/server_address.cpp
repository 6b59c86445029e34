/*
 * Parses the server's address and time limit, and applies them, with any file of extra
 * certificates, to the one server_settings the client shares. configure_server takes start-up text
 * and reports each bad value on stderr, keeping the values it had before. use_server_address and
 * use_certificate_file change the settings later and change nothing when they fail;
 * certificate_file_usable only checks. parse_server_address writes to its settings only after
 * every part has passed.
 */
#include "server_address.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tls_trust.h"

ServerSettings server_settings;

namespace {

bool starts_with_scheme(const std::string &text, const std::string &scheme) {
    if (text.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i])
            return false;
    return true;
}

// Host names and IPv4 addresses: letters, digits, dots and hyphens.
bool is_host_name(const std::string &host) {
    // Brackets and colons are refused, so an IPv6 address in brackets is not taken.
    if (host.empty())
        return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            return false;
    return true;
}

bool parse_port(const std::string &digits, unsigned short &port) {
    // Five digits at most keeps the sum small; "0" and "65536" then fail the range check.
    if (digits.empty() || digits.size() > 5)
        return false;
    long value = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

} // namespace

bool parse_server_address(const std::string &text, ServerSettings &settings) {
    const bool https = starts_with_scheme(text, "https://");
    if (!https && !starts_with_scheme(text, "http://"))
        return false;
    std::string rest = text.substr(https ? 8 : 7);
    // Only one slash goes, so "host//" keeps one and fails the host check.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string parsed_host = rest;
    unsigned short parsed_port = 0;
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        parsed_host = rest.substr(0, colon);
        if (!parse_port(rest.substr(colon + 1), parsed_port))
            return false;
    }
    if (!is_host_name(parsed_host))
        return false;
    settings.https = https;
    settings.host = parsed_host;
    settings.port = parsed_port;
    return true;
}

bool parse_time_limit(const std::string &text, std::chrono::milliseconds &limit) {
    // strtod would skip leading spaces, so they are refused here; isfinite is needed because NaN
    // is not caught by seconds <= 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char *end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > 3600)
        return false;
    // At least a millisecond: libcurl reads a limit of 0 as no limit at all.
    limit = std::chrono::milliseconds(std::max(1L, std::lround(seconds * 1000)));
    return true;
}

void configure_server(const char *address, const char *time_limit, const char *certificate_file,
                      const char *address_source, const char *certificate_source) {
    // The address already set stays in place, but usable turns false.
    if (address && *address && !parse_server_address(address, server_settings)) {
        server_settings.usable = false;
        std::fprintf(stderr,
                     "glorbix: %s \"%s\" is not an address like http://host:port "
                     "or https://host:port; the Hall of Fame is out of reach in this run\n",
                     address_source, address);
    }
    // The limit keeps its former value, which the message prints in seconds.
    if (time_limit && *time_limit && !parse_time_limit(time_limit, server_settings.time_limit))
        std::fprintf(stderr,
                     "glorbix: GLORBIX_TIMEOUT \"%s\" is not a number of seconds between 0 and "
                     "3600; using %g seconds\n",
                     time_limit, server_settings.time_limit.count() / 1000.0);
    if (certificate_file && *certificate_file) {
        std::string problem;
        if (!read_certificate_file(certificate_file, server_settings.extra_certificates, problem))
            std::fprintf(stderr,
                         "glorbix: %s \"%s\" %s; only the system's certificates "
                         "are trusted in this run\n",
                         certificate_source, certificate_file, problem.c_str());
    }
}

bool use_server_address(const std::string &address) {
    // Starts from the current settings so that the time limit and certificates are kept, with only
    // the address reset, and an empty address leaves the default one.
    ServerSettings chosen = server_settings;
    const ServerSettings defaults;
    chosen.https = defaults.https;
    chosen.host = defaults.host;
    chosen.port = defaults.port;
    if (!address.empty() && !parse_server_address(address, chosen))
        return false;
    // A good address also undoes a malformed one given at start-up.
    chosen.usable = true;
    server_settings = chosen;
    return true;
}

bool use_certificate_file(const std::string &path, std::string &problem) {
    std::string pem;
    // An empty path leaves pem empty, which drops the extra certificates.
    if (!path.empty() && !read_certificate_file(path.c_str(), pem, problem))
        return false;
    server_settings.extra_certificates = std::move(pem);
    return true;
}

bool certificate_file_usable(const std::string &path, std::string &problem) {
    // The file is read into a local string that is then dropped.
    std::string pem;
    return path.empty() || read_certificate_file(path.c_str(), pem, problem);
}

void configure_server_from_environment() {
    // The default source names are the ones the messages give.
    configure_server(std::getenv("GLORBIX_SERVER"), std::getenv("GLORBIX_TIMEOUT"),
                     std::getenv("GLORBIX_CA_FILE"));
}

/*
 * Chooses the high-score server and the extra certificate file, and tells the client where each
 * value came from. An environment variable counts only when it is set and not empty; otherwise the
 * value from the settings is used. For ca_file, a leading "~/" is expanded first.
 */
#include "server_choice.h"

#include <cstdlib>

#include "server_address.h"
#include "settings.h"
#include "settings_file.h"

namespace {
bool named(const char *variable) {
    const char *value = std::getenv(variable);
    return value && *value;
}
} // namespace

bool server_named_by_environment() {
    return named("GLORBIX_SERVER");
}

bool ca_file_named_by_environment() {
    return named("GLORBIX_CA_FILE");
}

// Only an absolute HOME is used: with HOME=/home/p, "~/ca.pem" becomes "/home/p/ca.pem", because
// substr(1) keeps the slash. Any other path is returned as it is.
std::string expanded_path(const std::string &path) {
    const char *home = std::getenv("HOME");
    if (path.compare(0, 2, "~/") == 0 && home && home[0] == '/')
        return std::string(home) + path.substr(1);
    return path;
}

// The last two arguments name the source of each value, such as "server in <settings_path>".
void configure_server_from_environment_and_settings() {
    const std::string from_file = "in " + settings_path;
    const std::string address_source = "server " + from_file;
    const std::string certificate_source = "ca_file " + from_file;
    const std::string certificate_file = expanded_path(settings.ca_file);
    const bool env_server = server_named_by_environment();
    const bool env_ca_file = ca_file_named_by_environment();
    configure_server(env_server ? std::getenv("GLORBIX_SERVER") : settings.server.c_str(),
                     std::getenv("GLORBIX_TIMEOUT"),
                     env_ca_file ? std::getenv("GLORBIX_CA_FILE") : certificate_file.c_str(),
                     env_server ? "GLORBIX_SERVER" : address_source.c_str(),
                     env_ca_file ? "GLORBIX_CA_FILE" : certificate_source.c_str());
}

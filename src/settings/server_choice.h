// Which high-score server the game talks to, and which certificates it trusts
// besides the system's: GLORBIX_SERVER and GLORBIX_CA_FILE when they are set,
// otherwise the settings' server and ca_file.
#pragma once

#include <string>

// Configures the high-score client at start-up (GLORBIX_TIMEOUT included),
// after load_settings().
void configure_server_from_environment_and_settings();

// Whether GLORBIX_SERVER or GLORBIX_CA_FILE is set (not empty): the setting
// then has no effect in this run.
bool server_named_by_environment();
bool ca_file_named_by_environment();

// `path` with a leading "~/" made into the home folder.
std::string expanded_path(const std::string &path);
